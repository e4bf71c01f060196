// The settings file: whatever loads must save to a file that loads again
// with the same document, and saving that gives the same bytes.
#include <exception>

#include "fuzz/fuzz_check.h"
#include "settings/simple_xml.h"

namespace ridola {
namespace {

// The options the settings storage reads and writes with.
constexpr TSimpleXMLOptions kOptions = sxoAutoEncodeValue | sxoAutoEncodeEntity | sxoAutoIndent;

bool SameProps(const TSimpleXMLProps& a, const TSimpleXMLProps& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i)
    if (a.Item(i).Name != b.Item(i).Name || a.Item(i).NameSpace != b.Item(i).NameSpace ||
        a.Item(i).Value != b.Item(i).Value)
      return false;
  return true;
}

bool SameItem(const TSimpleXMLElem& a, const TSimpleXMLElem& b) {
  return a.Kind() == b.Kind() && a.Name() == b.Name() && a.NameSpace() == b.NameSpace() && a.Value() == b.Value() &&
         SameProps(a.Properties(), b.Properties()) && a.Items().Count() == b.Items().Count();
}

// Walks both trees side by side without recursion.
bool SameTree(const TSimpleXMLElem& a, const TSimpleXMLElem& b) {
  std::vector<std::pair<const TSimpleXMLElem*, const TSimpleXMLElem*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (!SameItem(*x, *y)) return false;
    for (int i = 0; i < x->Items().Count(); ++i) work.emplace_back(&x->Items().Item(i), &y->Items().Item(i));
  }
  return true;
}

// The prolog, but for the declared encoding: saving names the one it writes.
bool SameProlog(const TSimpleXMLElemsProlog& a, const TSimpleXMLElemsProlog& b) {
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i) {
    if (!SameItem(a.Item(i), b.Item(i))) return false;
    if (a.Item(i).Kind() == TSimpleXMLElemKind::Header) {
      const auto& x = static_cast<const TSimpleXMLElemHeader&>(a.Item(i));
      const auto& y = static_cast<const TSimpleXMLElemHeader&>(b.Item(i));
      if (x.Version != y.Version || x.Standalone != y.Standalone) return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace ridola

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace ridola;
  TSimpleXML first;
  first.SetOptions(kOptions);
  try {
    first.LoadFromStream(fuzz::Bytes(data, size));
  } catch (const ESimpleXMLError&) {
    return 0;  // refused with a message: the program reports it
  }
  const std::string saved = first.SaveToStream();
  TSimpleXML second;
  second.SetOptions(kOptions);
  try {
    second.LoadFromStream(saved);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "saved file does not load: %s\n%s\n", e.what(), saved.c_str());
    std::abort();
  }
  // A document written without a header gets one; the rest must be the same.
  if (first.Prolog().Header()) FUZZ_CHECK(SameProlog(first.Prolog(), second.Prolog()));
  FUZZ_CHECK(SameTree(first.Root(), second.Root()));
  FUZZ_CHECK(second.SaveToStream() == saved);
  return 0;
}
