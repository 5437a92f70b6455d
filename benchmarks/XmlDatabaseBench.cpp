// Loading XML property databases against RapidXML reading and parsing the
// same file, and reading the document's property records.

#include "kcore/file/File.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/database/XmlDatabase.h"
#include "kcore/database/XmlDatabaseDocument.h"
#include "kcore/database/XmlValue.h"

#include <benchmark/benchmark.h>
#include <rapidxml/rapidxml.hpp>

#include "LeanPropertyStore.h"
#include "SideBySide.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <memory>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

namespace {

// A database of `tables` tables with 20 properties each, of mixed types.
std::string GenerateDatabase(int tables) {
  // The output depends only on the table count, so every side and every run gets the same bytes.
  std::string xml = "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"Bench/Bench.xml\" version=\"1.0\">\n";
  // Has to hold the longest single record below; snprintf would silently cut a longer one and
  // leave broken XML.
  char line[256];
  for (int t = 0; t < tables; ++t) {
    // Tables are spread over 17 groups: table 20 becomes Group3.Table20. The block count expected
    // in BM_XmlLeanStoreVsRapidXml depends on this 17.
    std::snprintf(line, sizeof line, "\t<PropertyTable path=\"Group%d.Table%d\">\n", t % 17, t);
    xml += line;
    for (int p = 0; p < 20; ++p) {
      // Gives each table four properties of each kind. The running p in the name keeps names
      // unique: Int0, Float1, Vec2, Name3, List4, then Int5.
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
          // An array property carries one Value element per entry, here 1, 2 and the table number.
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
  // Generated on the first call and kept, so later calls cost nothing.
  static const std::string xml = GenerateDatabase(5000);
  return xml;
}

// Reads the whole file in one read, as both sides must (a byte at a time
// through a stream iterator would slow the peer down and flatter the ratio).
std::vector<char> ReadWhole(const std::string& path) {
  // The result always ends in a zero, which RapidXML needs to find the end of its input. A file
  // that can't be opened or is read short gives just that zero, an empty text.
  std::vector<char> text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // ftell returns -1 on failure, which is treated as an empty file.
    text.resize(size > 0 ? size_t(size) : 0);
    if (!text.empty() && std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
    std::fclose(f);
  }
  text.push_back('\0');
  return text;
}

// The whole load into a property pool (file read, parse, tables, values)
// against RapidXML reading and parsing the same file; each side's teardown
// is timed too, and the project's teardown is also reported against its load
// (`ratio` covers load and teardown, `load_ratio` the load alone).
void BM_XmlDatabaseLoadVsRapidXml(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  const std::string xml = GenerateDatabase(tables);
  // The table count is part of the name, so the runs of different sizes don't overwrite each
  // other's file.
  const std::string folder = "/tmp/klib_xmldb_bench_" + std::to_string(tables);
  KCORE::CreateDirectory((folder + "/Bench").c_str());
  const std::string file = folder + "/Bench/Bench.xml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before anything reads it.
  std::ofstream(file, std::ios::binary) << xml;
  BENCH::SideBySide compare(state);
  // Own sums beside those of SideBySide, needed to split our time into load and teardown.
  double load = 0;
  double teardown = 0;
  double peer = 0;
  for (auto _ : state) {
    compare.Run(
        [&] {
          const auto start = std::chrono::steady_clock::now();
          auto pool = std::make_unique<KCORE::PropertyPool>("bench");
          // Undone again before the pool is destroyed, so the current pool never points at freed
          // memory.
          KCORE::PropertyPool::MakeCurrent(pool.get());
          KCORE::ResourceHandlerDatabase* handler = pool->GetResourceHandler();
          handler->SetFolder(folder.c_str());
          handler->SetSourceFactory(KCORE::PropertyDbResourceXML::GetFactory());
          handler->AddDatabase(KCORE::PropertyPath("Bench"), "Bench/Bench.xml");
          auto handle = std::make_unique<KCORE::ResourceHandle>(handler->GetDatabase(KCORE::PropertyPath("Bench")));
          // Update is called on this thread until both the handler and its single database report
          // that they are loaded; the clock for the load stops only then.
          while (!handler->IsAllLoaded() || !handler->GetDatabases()[0]->IsLoaded()) {
            handler->Update(&KCORE::LoadingLockerDummy::Instance());
          }
          const auto loaded = std::chrono::steady_clock::now();
          // Teardown goes from the user inwards: first the handle to the database, then the
          // current-pool pointer, then the pool itself.
          handle.reset();
          KCORE::PropertyPool::MakeCurrent(nullptr);
          pool.reset();
          const auto done = std::chrono::steady_clock::now();
          load += std::chrono::duration<double>(loaded - start).count();
          teardown += std::chrono::duration<double>(done - loaded).count();
        },
        [&] {
          const auto start = std::chrono::steady_clock::now();
          // Read again in every run because parse<0> writes into the buffer. The nodes point into
          // this text, so it is declared before the document and outlives it.
          std::vector<char> text = ReadWhole(file);
          auto document = std::make_unique<rapidxml::xml_document<char>>();
          document->parse<0>(text.data());
          benchmark::DoNotOptimize(document->first_node());
          // Taken before the document and the text are freed, so this sum has no teardown in it
          // and can be set against the load alone.
          peer += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
  }
  compare.Report(1e6, "ms");
  // Teardown as a share of the load: 0.2 means that tearing down took a fifth of the loading time.
  state.counters["teardown_per_load"] = load > 0 ? teardown / load : 0.0;
  // `ratio` times the load and the teardown; this one the load alone.
  state.counters["load_ratio"] = peer > 0 ? load / peer : 0.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(xml.size()));
}
// 500, 1500 and 5000 tables, which is 10,000, 30,000 and 100,000 properties, to show how the cost
// grows with size.
BENCHMARK(BM_XmlDatabaseLoadVsRapidXml)->Arg(500)->Arg(1500)->Arg(5000)->Unit(benchmark::kMillisecond);

// The floor under the load: the same file read, parsed and built into the
// lean store (and torn down) against RapidXML reading and parsing it
// (`ratio`: the floor against the peer; compare the load's `ratio`).
void BM_XmlLeanStoreVsRapidXml(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  const std::string folder = "/tmp/klib_xmllean_bench_" + std::to_string(tables);
  KCORE::CreateDirectory(folder.c_str());
  const std::string file = folder + "/Bench.xml";
  std::ofstream(file, std::ios::binary) << GenerateDatabase(tables);
  BENCH::SideBySide compare(state);
  // Carried out of the timed part so that the check runs once, after the loop. For 500 tables it
  // must be 500 x 21 + 18 = 10518; the 18 counts on all 17 groups being present, so it needs at
  // least 17 tables.
  std::size_t blocks = 0;
  for (auto _ : state) {
    compare.Run(
        [&] {
          std::vector<char> text = ReadWhole(file);
          auto document = std::make_unique<rapidxml::xml_document<char>>();
          // Without data nodes an element's text is found only in the element's own value, which
          // saves a node per text. The peer below keeps RapidXML's default and builds them.
          document->parse<rapidxml::parse_no_data_nodes>(text.data());
          BENCH::LeanPropertyStore store;
          store.Load(*document);
          blocks = store.BlockCount();
        },
        [&] {
          std::vector<char> text = ReadWhole(file);
          auto document = std::make_unique<rapidxml::xml_document<char>>();
          document->parse<0>(text.data());
          benchmark::DoNotOptimize(document->first_node());
        });
  }
  compare.Report(1e6, "ms", "lean");
  // Every table and property, the group tables and the root.
  if (blocks != static_cast<std::size_t>(tables) * 21 + 18) state.SkipWithError("the lean store does not read the file");
}
BENCHMARK(BM_XmlLeanStoreVsRapidXml)->Arg(500)->Arg(1500)->Arg(5000)->Unit(benchmark::kMillisecond);

// The code is the position in this list, and BM_XmlDocumentReadAndConvert switches on those
// positions: 2 is an int, 5 a uint32, 7 a float and 14 a vector3. A new name in the middle would
// shift them. An unknown name gives 0, the same as PROPERTY_NONE.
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
  // One more than the text, for the closing zero that is copied with it.
  std::vector<char> text(xml.size() + 1);
  for (auto _ : state) {
    // The parser gets a writable buffer, so each iteration starts from a fresh copy of the text,
    // made with the clock stopped.
    state.PauseTiming();
    std::memcpy(text.data(), xml.c_str(), xml.size() + 1);
    state.ResumeTiming();
    KCORE::XmlDocumentPtr document = KCORE::ParseXmlDocument(text.data());
    const std::string base = KCORE::MakeXmlBasePath("Bench/Bench.xml");
    // One record serves all properties of an iteration; ReadXmlProperty fills it again for each.
    KCORE::XmlPropertyRecord record;
    double sum = 0;
    for (KCORE::XmlNode* table = KCORE::FirstXmlTable(document.get()); table; table = KCORE::NextXmlTable(table)) {
      const std::string tablePath = KCORE::XmlTablePath(table, base);
      for (KCORE::XmlNode* p = KCORE::FirstXmlProperty(table); p; p = KCORE::NextXmlProperty(p)) {
        if (!KCORE::ReadXmlProperty(p, tablePath, &TypeCode, &record)) continue;
        float v[3];
        // Every value feeds the sum, so that no conversion can be dropped as unused.
        switch (record.type) {
          case 2: sum += KCORE::XmlValue::ReadDecimal(record.text); break;
          case 7: sum += KCORE::XmlValue::ReadNumber(record.text); break;
          case 14: KCORE::XmlValue::ReadFloats(record.text, v, 3); sum += v[0]; break;
          // The generated uint32 properties are arrays, so their values are in the elements and
          // not in the record's own text.
          case 5:
            for (const auto& e : record.elements) sum += KCORE::XmlValue::ReadUnsigned(e.text);
            break;
          // Strings need no conversion and only add their length.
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
