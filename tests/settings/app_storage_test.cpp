#include "settings/app_storage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "settings/app_xml_file_storage.h"
#include "settings/extended_float.h"
#include "tests/support/expect_throw.h"

namespace ridola {
namespace {

// A storage that is never written to disk: these tests are about the values.
class MemoryStorage : public TAppXMLFileStorage {
 public:
  MemoryStorage() : TAppXMLFileStorage(std::string()) {}
  // Puts one element below Configuration\Hoofdscherm with the given text.
  void Store(const std::string& name, const std::string& text) {
    Xml().LoadFromString("<Configuration><Hoofdscherm><" + name + ">" + text + "</" + name +
                         "></Hoofdscherm></Configuration>");
  }
};

const TEnumTypeInfo kAlign{{"alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient", "alCustom"}};

TEST(AppStorageTest, PathJoining) {
  const struct {
    std::initializer_list<std::string_view> pieces;
    const char* joined;
  } cases[] = {
      {{"Hoofdscherm\\", "Dagen_Value"}, "Hoofdscherm\\Dagen_Value"},
      {{"a\\\\b\\", "\\\\c"}, "c"},  // a piece starting with "\" starts over
      {{"a\\.\\b", ".\\c"}, "a\\b\\c"},
      {{"a\\b\\c", "..\\d"}, "a\\b\\d"},
      {{"a\\b\\c", "...\\d"}, "a\\d"},
      {{"a", "....\\d"}, "d"},  // more dots than segments
      {{"", "", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TCustomAppStorage::ConcatPaths(c.pieces), c.joined) << c.joined;
  MemoryStorage storage;
  EXPECT_EQ(storage.GetAbsPath("Hoofdscherm\\FormVersion"), "Configuration\\Hoofdscherm\\FormVersion");
  EXPECT_EQ(storage.GetAbsPath("..\\x"), "x");
}

TEST(AppStorageTest, PathsMapOntoElements) {
  MemoryStorage storage;
  storage.WriteString("\\Hoofdscherm\\.\\A", "1");  // leading separator, "." segment
  storage.WriteString("hoofdscherm\\B", "2");       // letter case ignored
  storage.WriteString("Hoofdscherm\\Sub\\..\\C", "3");
  ASSERT_EQ(storage.Xml().Root().Items().Count(), 1);
  const TSimpleXMLElems& section = storage.Xml().Root().Items().Item(0).Items();
  ASSERT_EQ(section.Count(), 3);
  EXPECT_EQ(section.Item(0).Name() + section.Item(1).Name() + section.Item(2).Name(), "ABC");
  EXPECT_TRUE(storage.ValueStored("Hoofdscherm\\a"));
  EXPECT_FALSE(storage.ValueStored("Hoofdscherm\\D"));
  EXPECT_FALSE(storage.ValueStored("Elders\\A"));
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\D", "def"), "def");
}

TEST(AppStorageTest, ElementNames) {
  MemoryStorage storage;
  const std::pair<const char*, const char*> cases[] = {
      {"Dagen_Value", "Dagen_Value"},
      {"a-b.c:d", "a-b.c:d"},
      {"x/y<z", "x_y_z"},
      {"\xC3\xA9t\xC3\xA9", "_t_"},  // one replacement per character, not per byte
      {"1st", "_1st"},               // would not read back as a name
  };
  for (const auto& [name, element] : cases) EXPECT_EQ(storage.ElementName(name), element) << name;
  if (const auto e = test::Caught<EAppStorageError>([&] { storage.WriteString("Hoofdscherm\\two words", "x"); })) {
    EXPECT_STREQ(e->what(),
                 "XML Node names cannot contain white space and the WhiteSpaceReplacement property is empty. Please "
                 "set the WhiteSpaceReplacementProperty to a non empty value.");
  }
  storage.StorageOptions().WhiteSpaceReplacement = "-";
  EXPECT_EQ(storage.ElementName("two words"), "two-words");
}

TEST(AppStorageTest, TextsAndIntegers) {
  MemoryStorage storage;
  storage.WriteString("Hoofdscherm\\T", "a<b & 'c'");
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\T"), "a<b & 'c'");
  storage.WriteInteger("Hoofdscherm\\I", -42);
  EXPECT_EQ(storage.Xml().Root().Items().Item(0).Items().Value("I"), "-42");
  EXPECT_EQ(storage.ReadInteger("Hoofdscherm\\I", 7), -42);
  EXPECT_EQ(storage.ReadInteger("Hoofdscherm\\Missing", 7), 7);
  storage.Store("Dagen_Value", "abc");
  EXPECT_EQ(storage.ReadInteger("Hoofdscherm\\Dagen_Value", 5), -1);
}

TEST(AppStorageTest, Booleans) {
  MemoryStorage storage;
  const struct {
    const char* text;
    bool value;
  } cases[] = {
      {"TRUE", true},   {"yes", true}, {"Y", true},  {"True", true}, {"1", true},      {"-3", true},
      {"false", false}, {"NO", false}, {"n", false}, {"0", false},   {"maybe", false}, {"", false},
  };
  for (const auto& c : cases) {
    storage.Store("B", c.text);
    EXPECT_EQ(storage.ReadBoolean("Hoofdscherm\\B", !c.value), c.value) << c.text;
  }
  storage.WriteBoolean("Hoofdscherm\\B", true);
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\B"), "TRUE");
  storage.WriteBoolean("Hoofdscherm\\B", false);
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\B"), "FALSE");
  storage.StorageOptions().BooleanStringTrueValues = " Ja ,J";
  storage.WriteBoolean("Hoofdscherm\\B", true);
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\B"), "Ja");
  storage.Store("B", "j");
  EXPECT_TRUE(storage.ReadBoolean("Hoofdscherm\\B", false));
}

TEST(AppStorageTest, Enumerations) {
  MemoryStorage storage;
  const struct {
    const char* text;
    int32_t value;  // read with the current value 4 (alRight)
  } cases[] = {{"alTop", 1}, {"ALCLIENT", 5}, {"3", 3}, {"x", 4}, {"-1", 4}, {"7", 4}, {"", 4}};
  for (const auto& c : cases) {
    storage.Store("E", c.text);
    EXPECT_EQ(storage.ReadEnumeration("Hoofdscherm\\E", kAlign, 4), c.value) << c.text;
  }
  storage.WriteEnumeration("Hoofdscherm\\E", kAlign, 0);
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\E"), "alNone");

  const TIntegerIdentMap colors{{{0xFF, "clRed"}, {0, "clBlack"}}};
  storage.WriteTypedInteger("Hoofdscherm\\C", colors, 0xFF);
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\C"), "clRed");
  storage.WriteTypedInteger("Hoofdscherm\\C", colors, 12);
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\C"), "12");
  storage.Store("C", "clblack");
  EXPECT_EQ(storage.ReadTypedInteger("Hoofdscherm\\C", colors, 5), 0);
}

TEST(AppStorageTest, FloatsAsEightyBitHex) {
  MemoryStorage storage;
  const std::pair<double, const char*> examples[] = {
      {0.5, "0000000000000080FE3F"},     {1.0, "0000000000000080FF3F"},       {40936.0, "000000000000E89F0E40"},
      {40936.5, "000000000080E89F0E40"}, {40936.125, "000000000020E89F0E40"}, {0.0, "00000000000000000000"},
      {-2.0, "000000000000008000C0"},
  };
  for (const auto& [value, hex] : examples) {
    storage.WriteFloat("Hoofdscherm\\F", value);
    EXPECT_EQ(storage.ReadString("Hoofdscherm\\F"), hex) << value;
    EXPECT_EQ(storage.ReadFloat("Hoofdscherm\\F", 99), value) << hex;
  }
  const struct {
    const char* text;
    double value;  // read with the current value 99
  } reads[] = {
      {"000000000000080FE3F", 0.5},  // 19 digits: a leading "0" makes 10 bytes
      {"0000000000000080FE", 99},    // 18 digits: 9 bytes, the current value stays
      {"", 99},
      {"0000000000000080fe3f", 0.5},
      {"2.5", 2.5},  // not hexadecimal: a decimal number
      {"-1e3", -1000},
  };
  for (const auto& r : reads) {
    storage.Store("F", r.text);
    EXPECT_EQ(storage.ReadFloat("Hoofdscherm\\F", 99), r.value) << r.text;
  }
  for (const char* bad : {"abc!", "1.2.3", "00000000000000000080FF3F", "inf", "-Infinity", "nan", "1.0e400"}) {
    storage.Store("F", bad);
    EXPECT_THROW(storage.ReadFloat("Hoofdscherm\\F", 99), EConvertError) << bad;
  }
}

TEST(AppStorageTest, ExtendedFormKeepsEveryDouble) {
  const double values[] = {std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           -1.0 / 3,
                           1e-310,
                           -0.0,
                           std::numeric_limits<double>::infinity()};
  for (double v : values) {
    const double back = ExtendedToDouble(DoubleToExtended(v));
    EXPECT_EQ(back, v) << v;
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << v;
  }
  EXPECT_TRUE(std::isnan(ExtendedToDouble(DoubleToExtended(std::nan("")))));
  // Outside the double's range: infinity and zero, not garbage.
  EXPECT_EQ(ExtendedToDouble({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F - 1}), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ExtendedToDouble({0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x00}), 0.0);
  // Extended precision rounds to the nearest double.
  EXPECT_EQ(ExtendedToDouble({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F}), 2.0);
}

TEST(AppStorageTest, DateTimesAsText) {
  MemoryStorage storage;
  const TDateTime value = EncodeDate(2012, 1, 28) + EncodeTime(3, 4, 5, 0);
  storage.WriteDateTime("Hoofdscherm\\D", value);
  EXPECT_EQ(storage.ReadString("Hoofdscherm\\D"), "28-01-2012 03:04:05");
  EXPECT_DOUBLE_EQ(storage.ReadDateTime("Hoofdscherm\\D"), value);
  storage.Store("D", "31-02-2012 00:00:00");
  EXPECT_THROW(storage.ReadDateTime("Hoofdscherm\\D"), EConvertError);
}

// A control stand-in that counts calls of its setters.
struct FakeControl {
  std::string text = "start";
  bool checked = false;
  int32_t align = 0;
  int32_t value = 1;
  double time = 0;
  int sets = 0;
  TPublishedProperties props;
  FakeControl() {
    props
        .Add(
            {"Text", TPropertyKind::Text}, [this] { return TPropertyValue(text); },
            [this](const TPropertyValue& v) { text = std::get<std::string>(v), ++sets; })
        .Add(
            {"Checked", TPropertyKind::Boolean}, [this] { return TPropertyValue(checked); },
            [this](const TPropertyValue& v) { checked = std::get<bool>(v), ++sets; })
        .Add(
            {"Align", TPropertyKind::Enumeration, &kAlign}, [this] { return TPropertyValue(align); },
            [this](const TPropertyValue& v) { align = std::get<int32_t>(v), ++sets; })
        .Add(
            {"Value", TPropertyKind::Integer}, [this] { return TPropertyValue(value); },
            [this](const TPropertyValue& v) { value = std::get<int32_t>(v), ++sets; })
        .Add(
            {"Time", TPropertyKind::Float}, [this] { return TPropertyValue(time); },
            [this](const TPropertyValue& v) { time = std::get<double>(v), ++sets; });
  }
};

TEST(AppStorageTest, PropertyDispatch) {
  MemoryStorage storage;
  FakeControl source;
  source.text = "t";
  source.checked = true;
  source.align = 1;
  source.value = 3;
  source.time = 40936.125;
  for (const char* name : {"Text", "checked", "ALIGN", "Value", "Time"})
    storage.WriteProperty(std::string("Hoofdscherm\\C_") + name, source.props, name);
  const TSimpleXMLElems& section = storage.Xml().Root().Items().Item(0).Items();
  EXPECT_EQ(section.Value("C_Text") + "|" + section.Value("C_checked") + "|" + section.Value("C_ALIGN") + "|" +
                section.Value("C_Value") + "|" + section.Value("C_Time"),
            "t|TRUE|alTop|3|000000000020E89F0E40");

  FakeControl target;
  for (const char* name : {"Text", "Checked", "Align", "Value", "Time"})
    storage.ReadProperty(std::string("Hoofdscherm\\C_") + name, target.props, name);
  EXPECT_EQ(target.sets, 5);  // every value through the setter
  EXPECT_EQ(target.text, "t");
  EXPECT_TRUE(target.checked);
  EXPECT_EQ(target.align, 1);
  EXPECT_EQ(target.value, 3);
  EXPECT_EQ(target.time, 40936.125);

  FakeControl untouched;
  storage.ReadProperty("Hoofdscherm\\Missing_Text", untouched.props, "Text");
  EXPECT_EQ(untouched.sets, 0);
  EXPECT_EQ(untouched.text, "start");
  EXPECT_THROW(storage.ReadProperty("Hoofdscherm\\C_Text", untouched.props, "Caption"), EAppStorageError);
  EXPECT_THROW(storage.WriteProperty("Hoofdscherm\\C_Text", untouched.props, "Caption"), EAppStorageError);

  // A control whose getter does not deliver what its kind says is an error, not a crash.
  TPublishedProperties wrong;
  wrong.Add(
      {"Value", TPropertyKind::Integer}, [] { return TPropertyValue(std::string("1")); }, [](const TPropertyValue&) {});
  EXPECT_THROW(storage.WriteProperty("Hoofdscherm\\W_Value", wrong, "Value"), EAppStorageError);
}

}  // namespace
}  // namespace ridola
