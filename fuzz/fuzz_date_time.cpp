// Date-time values and their texts: a "dd-mm-yyyy hh:nn:ss" text read from
// the settings file, and a day count of any bits (a stored float). What
// reads writes back so that it reads the same; what decodes has a real date.
#include <cmath>
#include <cstring>

#include "common/date_time.h"
#include "fuzz/fuzz_check.h"
#include "mail/mail_date.h"
#include "settings/app_xml_file_storage.h"

namespace {

// The text a value is written as reads back to the same second.
void WriteAndReadBack(ridola::TAppXMLFileStorage& storage, ridola::TDateTime value) {
  using namespace ridola;
  storage.WriteDateTime("Written", value);
  const std::string text = storage.ReadString("Written");
  TDateTime back = 0;
  try {
    back = storage.ReadDateTime("Written");
  } catch (const EConvertError& e) {
    std::fprintf(stderr, "written text refused: %s (%s)\n", text.c_str(), e.what());
    std::abort();
  }
  storage.WriteDateTime("Again", back);
  FUZZ_CHECK(storage.ReadString("Again") == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  TAppXMLFileStorage storage("/nonexistent/ridola-fuzz.xml");
  storage.SetFlushOnDestroy(false);

  storage.WriteString("Text", std::string(fuzz::Bytes(data, size)));
  try {
    WriteAndReadBack(storage, storage.ReadDateTime("Text"));
  } catch (const EConvertError&) {
    // not a date and time: refused with a message
  }

  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    int year, month, day, hour, minute, second, msec;
    try {
      DecodeDate(value, year, month, day);
      DecodeTime(value, hour, minute, second, msec);
    } catch (const EConvertError&) {
      return 0;  // no date has that value
    }
    FUZZ_CHECK(year >= 1 && year <= 9999);
    FUZZ_CHECK(hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59);
    // Encoding the parts gives the value again, to the millisecond; between
    // -1 and 0 the day is 30-12-1899 and the time the absolute fraction, as
    // between 0 and 1, so only the size comes back there.
    const TDateTime date = EncodeDate(year, month, day);
    const TDateTime time = EncodeTime(hour, minute, second, msec);
    const TDateTime again = date < 0 ? date - time : date + time;
    const TDateTime expected = value < 0 && value > -1 ? -value : value;
    FUZZ_CHECK(std::fabs(again - expected) <= 0.5 / 86400000 + std::fabs(value) * 1e-15);
    WriteAndReadBack(storage, value);
    (void)FormatMailDate(value);
    (void)DayOfWeek(value);
  }
  return 0;
}
