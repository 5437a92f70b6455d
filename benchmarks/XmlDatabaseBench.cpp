// Loading speed of XML property databases against the time the XML parser
// alone takes over the same bytes.

#include "kcore/file/File.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/database/XmlDatabaseDocument.h"
#include "kcore/database/XmlValue.h"

#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

namespace {

// A database of `tables` tables with 20 properties each, of mixed types.
std::string GenerateDatabase(int tables) {
  std::string xml = "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"Bench/Bench.xml\" version=\"1.0\">\n";
  char line[256];
  for (int t = 0; t < tables; ++t) {
    std::snprintf(line, sizeof line, "\t<PropertyTable path=\"Group%d.Table%d\">\n", t % 17, t);
    xml += line;
    for (int p = 0; p < 20; ++p) {
      switch (p % 5) {
        case 0:
          std::snprintf(line, sizeof line,
                        "\t\t<Property name=\"Int%d\" type=\"PROPERTY_INT\">\n\t\t\t<Value>%d</Value>\n\t\t</Property>\n",
                        p, t * 31 + p);
          break;
        case 1:
          std::snprintf(line, sizeof line,
                        "\t\t<Property name=\"Float%d\" type=\"PROPERTY_FLOAT\">\n\t\t\t<Value>%f</Value>\n\t\t</Property>\n",
                        p, t * 0.25 + p);
          break;
        case 2:
          std::snprintf(line, sizeof line,
                        "\t\t<Property name=\"Vec%d\" type=\"PROPERTY_VECTOR3\">\n\t\t\t<Value>%f %f %f</Value>\n\t\t</Property>\n",
                        p, t * 1.0, p * 2.0, 3.5);
          break;
        case 3:
          std::snprintf(line, sizeof line,
                        "\t\t<Property name=\"Name%d\" type=\"PROPERTY_POOLSTRING\">\n\t\t\t<Value>Object_%d_%d</Value>\n\t\t</Property>\n",
                        p, t, p);
          break;
        default:
          std::snprintf(line, sizeof line,
                        "\t\t<Property name=\"List%d\" type=\"PROPERTY_UINT32\" array=\"true\">\n\t\t\t<Value>1</Value>\n"
                        "\t\t\t<Value>2</Value>\n\t\t\t<Value>%d</Value>\n\t\t</Property>\n",
                        p, t);
          break;
      }
      xml += line;
    }
    xml += "\t</PropertyTable>\n";
  }
  xml += "</PropertyDatabase>\n";
  return xml;
}

const std::string& Database() {
  static const std::string xml = GenerateDatabase(5000);
  return xml;
}

void BM_RapidXmlParseOnly(benchmark::State& state) {
  const std::string& xml = Database();
  std::vector<char> text(xml.size() + 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(text.data(), xml.c_str(), xml.size() + 1);
    state.ResumeTiming();
    auto document = std::make_unique<rapidxml::xml_document<char>>();
    document->parse<0>(text.data());
    benchmark::DoNotOptimize(document->first_node());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_RapidXmlParseOnly)->Unit(benchmark::kMillisecond);

// The whole load into a property pool: file read, parse, tables, values.
void BM_XmlDatabaseLoad(benchmark::State& state) {
  const std::string& xml = Database();
  const std::string folder = "/tmp/klib_xmldb_bench";
  KCORE::CreateDirectory((folder + "/Bench").c_str());
  std::ofstream(folder + "/Bench/Bench.xml", std::ios::binary) << xml;
  for (auto _ : state) {
    auto pool = std::make_unique<KCORE::PropertyPool>("bench");
    KCORE::PropertyPool::MakeCurrent(pool.get());
    KCORE::ResourceHandlerDatabase* handler = pool->GetResourceHandler();
    handler->SetFolder(folder.c_str());
    handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(KCORE::PropertyPath("Bench"), "Bench/Bench.xml");
    auto handle = std::make_unique<KCORE::ResourceHandle>(handler->GetDatabase(KCORE::PropertyPath("Bench")));
    while (!handler->IsAllLoaded() || !handler->GetDatabases()[0]->IsLoaded()) {
      handler->Update(&KCORE::LoadingLockerDummy::Instance());
      std::this_thread::yield();
    }
    state.PauseTiming();
    handle.reset();
    KCORE::PropertyPool::MakeCurrent(nullptr);
    pool.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_XmlDatabaseLoad)->Unit(benchmark::kMillisecond);

uint32_t TypeCode(const char* name) {
  static const char* const kNames[] = {"PROPERTY_NONE", "PROPERTY_CHAR", "PROPERTY_INT", "PROPERTY_UINT8",
                                       "PROPERTY_UINT16", "PROPERTY_UINT32", "PROPERTY_UINT64",
                                       "PROPERTY_FLOAT", "PROPERTY_DOUBLE", "PROPERTY_BOOL",
                                       "PROPERTY_POOLSTRING", "PROPERTY_POOLWSTRING", "PROPERTY_COLOR",
                                       "PROPERTY_VECTOR2", "PROPERTY_VECTOR3"};
  for (uint32_t k = 0; k < sizeof kNames / sizeof kNames[0]; ++k) {
    if (std::strcmp(name, kNames[k]) == 0) return k;
  }
  return 0;
}

// Parse, read every property record and convert every value text.
void BM_XmlDocumentReadAndConvert(benchmark::State& state) {
  const std::string& xml = Database();
  std::vector<char> text(xml.size() + 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(text.data(), xml.c_str(), xml.size() + 1);
    state.ResumeTiming();
    KCORE::XmlDocumentPtr document = KCORE::ParseXmlDocument(text.data());
    const std::string base = KCORE::MakeXmlBasePath("Bench/Bench.xml");
    KCORE::XmlPropertyRecord record;
    double sum = 0;
    for (KCORE::XmlNode* table = KCORE::FirstXmlTable(document.get()); table; table = KCORE::NextXmlTable(table)) {
      const std::string tablePath = KCORE::XmlTablePath(table, base);
      for (KCORE::XmlNode* p = KCORE::FirstXmlProperty(table); p; p = KCORE::NextXmlProperty(p)) {
        if (!KCORE::ReadXmlProperty(p, tablePath, &TypeCode, &record)) continue;
        float v[3];
        switch (record.type) {
          case 2: sum += KCORE::XmlValue::ReadDecimal(record.text); break;
          case 7: sum += KCORE::XmlValue::ReadNumber(record.text); break;
          case 14: KCORE::XmlValue::ReadFloats(record.text, v, 3); sum += v[0]; break;
          case 5:
            for (const auto& e : record.elements) sum += KCORE::XmlValue::ReadUnsigned(e.text);
            break;
          default: sum += static_cast<double>(record.text.size()); break;
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
BENCHMARK(BM_XmlDocumentReadAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace
