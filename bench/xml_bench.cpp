// Reading and writing generated settings-like documents of 1 to 10 MB, to
// show the cost grows linearly with the size.
#include <benchmark/benchmark.h>

#include <string>

#include "settings/simple_xml.h"

namespace {

// A document of about `bytes` bytes: sections of values with attributes,
// entities, references and 8-bit characters, as the writer lays them out.
std::string Generate(std::size_t bytes) {
  ridola::TSimpleXML xml;
  xml.Root().SetName("Configuration");
  std::size_t approx = 0;
  for (int s = 0; approx < bytes; ++s) {
    ridola::TSimpleXMLElem& section = xml.Root().Items().Add("Section" + std::to_string(s));
    section.Properties().Add("id", std::to_string(s));
    for (int v = 0; v < 50; ++v) {
      std::string value = "value " + std::to_string(s * 50 + v) + " a<b & 'c' caf\xC3\xA9 \xE2\x82\xAC";
      approx += 2 * 12 + value.size() + 16;
      section.Items().Add("Item" + std::to_string(v) + "_Text", std::move(value));
    }
  }
  return xml.SaveToStream();
}

void BM_XmlRead(benchmark::State& state) {
  const std::string bytes = Generate(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    ridola::TSimpleXML xml;
    xml.LoadFromStream(bytes);
    benchmark::DoNotOptimize(xml.Root().Items().Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
  state.SetComplexityN(static_cast<int64_t>(bytes.size()));
}

void BM_XmlWrite(benchmark::State& state) {
  ridola::TSimpleXML xml;
  xml.LoadFromStream(Generate(static_cast<std::size_t>(state.range(0)) << 20));
  std::size_t size = 0;
  for (auto _ : state) {
    const std::string bytes = xml.SaveToStream();
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.SetComplexityN(static_cast<int64_t>(size));
}

BENCHMARK(BM_XmlRead)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_XmlWrite)->Arg(1)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
