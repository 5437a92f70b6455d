/*
 * Loads property databases from XML files into a pool, saves them again and checks values, links,
 * messages and files on disk. Each test has its own folder and pool: it writes files, registers
 * them with the pool's handler through Add, and calls Update until all have finished, because disk
 * files are read on another thread. Links to properties that do not exist yet wait until a later
 * database defines them. Saving gives one fixed order and layout, so whole files can be compared.
 * The later tests cover failed saves and missing or damaged files, where the user's settings and
 * the program's data are treated differently.
 */
#include "kcore/database/XmlDatabase.h"

#include "kcore/math/Color.h"
#include "kcore/math/CubicCurve.h"
#include "kcore/debug/Debug.h"
#include "kcore/debug/Fatal.h"
#include "kcore/file/Archive.h"
#include "kcore/file/File.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/thread/LoadingLocker.h"
#include "kcore/property/PropertyBlock.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/database/ResourceHandlerDatabase.h"
#include "kcore/math/Vector.h"

#include <gtest/gtest.h>
#include <system_error>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KCORE;

// Global because the fatal error handler is a plain function without a context argument. SetUp
// empties it for each test.
std::vector<std::string> g_xmlDatabaseFatal;
bool CaptureXmlDatabaseFatal(const char*, int, const char* message) {
  g_xmlDatabaseFatal.push_back(message);
  return false;
}

// Locks nothing and only counts the calls, so a test can see whether a load gives up the lock
// while it reads and how often it yields. The counters are plain ints, so all calls have to come
// from one thread.
class CountingLocker final : public LoadingLockerBase {
 public:
  void Lock(int, const char*) override { ++locks; }
  void Unlock(int, const char*) override { ++unlocks; }
  void Yield(int, const char*) override { ++yields; }
  void YieldNow(int, const char*) override {}
  int locks = 0;
  int unlocks = 0;
  int yields = 0;
};

// Gives each test a current pool, an empty folder and a record of fatal and debug messages. The
// handler belongs to the pool, and its databases are made as XML sources.
class XmlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousFatal_ = SetFatalErrorHandler(&CaptureXmlDatabaseFatal);
    // Cleared after the handler is in place, so that messages of an earlier test do not count
    // here.
    g_xmlDatabaseFatal.clear();
    CreateDebugManager();
    // The debug manager must exist before a listener can be added. The same function and context
    // pair is needed to remove it in TearDown.
    AddDebugListener(nullptr, &XmlDatabaseTest::CaptureDebug, this);
    PropertyPool::MakeCurrent(&pool_);
    // Unique per process: several runs of the suite may share the machine.
    folder_ = testing::TempDir() + "xmldb_" + std::to_string(::getpid()) + "_" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectory(folder_.c_str());
    handler_ = pool_.GetResourceHandler();
    // Folder and factory are set before any database is added: the names given to Add are relative
    // to this folder, and SourceOf relies on the type this factory makes.
    handler_->SetFolder(folder_.c_str());
    handler_->SetSourceFactory(PropertyDbResourceXML::GetFactory());
  }

  void TearDown() override {
    std::error_code ignored;
    // The error code version does not throw, so a folder that cannot be removed does not fail the
    // test.
    std::filesystem::remove_all(folder_, ignored);
    // The pool is a member and is destroyed after TearDown; from here on nothing finds it as the
    // current one.
    PropertyPool::MakeCurrent(nullptr);
    RemoveDebugListener(&XmlDatabaseTest::CaptureDebug, this);
    ReleaseDebugManager();
    SetFatalErrorHandler(previousFatal_);
  }

  // A static function, since the listener is a plain function pointer; the fixture comes back
  // through the context.
  static void CaptureDebug(void* context, const char*, const char* text) {
    static_cast<XmlDatabaseTest*>(context)->debug_.push_back(text);
  }

  // Looks for the part anywhere in the lines gathered since SetUp. Nothing clears them, so a false
  // answer means the text has not been said in this test at all.
  bool DebugSaid(const char* part) const {
    for (const std::string& line : debug_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  void WriteDatabaseFile(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    // The slash after folder_ is always there, so rfind cannot fail. For "Settings/Gameplay.xml"
    // the part before the last slash is the folder Settings, which is made first because opening a
    // file does not create it.
    const size_t slash = path.rfind('/');
    CreateDirectory(path.substr(0, slash).c_str());
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before a
    // load can start. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << text;
  }

  // A file that does not open gives an empty string, so a comparison with the expected text fails
  // in the normal way.
  std::string ReadDatabaseFile(const std::string& name) {
    std::ifstream in(folder_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Registers a database and makes it (as a block under it or a handle would).
  PropertyDbResourceXML* Add(const char* path, const char* name) {
    // The path is where the database is registered, not where its tables go. Table paths start
    // from the folder part of the file name: the table Cars in Settings/Gameplay.xml becomes
    // Settings.Cars, while one in Many.xml begins at the root.
    handler_->AddDatabase(PropertyPath(path), name);
    // The handle is kept because it holds the database in use; a test that wants it unloaded
    // clears handles_.
    handles_.push_back(handler_->GetDatabase(PropertyPath(path)));
    return SourceOf(path);
  }

  // Gives null for a path with no database. The cast relies on SetUp having set the XML factory.
  PropertyDbResourceXML* SourceOf(const char* path) {
    INTERNAL::ResourceHandlerDatabaseTreeNode* node = handler_->FindNode(PropertyPath(path));
    if (!node || !node->GetDatabase()) return nullptr;
    return static_cast<PropertyDbResourceXML*>(node->GetDatabase()->GetSource());
  }

  // Runs the handler until every database has finished. Disk files are read
  // asynchronously, so the number of passes depends on the reader thread.
  bool RunUntilLoaded() {
    // The limit turns a load that never ends into a failed test instead of a hang.
    for (long pass = 0; pass < 10000000; ++pass) {
      handler_->Update(&locker_);
      if (handler_->IsAllLoaded()) return true;
      std::this_thread::yield();
    }
    return false;
  }

  // Runs the source's load steps until its file has been read; the step that
  // finds the read done goes on through the tables and the links.
  void LoadPastRead(PropertyDbResourceXML* source) {
    // This compares by order: the states up to kWaiting come before the file has been read. A new
    // state has to be placed in the enumeration with that in mind.
    for (long k = 0; k < 10000000 && source->GetState() <= PropertyDbResourceXML::kWaiting; ++k) {
      source->Load(&locker_);
      std::this_thread::yield();
    }
  }

  template <typename T>
  const T* Value(const char* path, int index = 0) {
    return pool_.GetValuePtr<T>(PropertyPath(path), index);
  }

  // Gives an empty list for a missing property, a single value or another element type, so a wrong
  // block shows as a mismatch. The type is compared before the cast, which is valid only for a
  // block of exactly T.
  template <typename T>
  std::vector<T> ArrayValue(const char* path) {
    std::vector<T> values;
    PropertyBlockBase* block = pool_.FindBlock(PropertyPath(path));
    if (!block || !block->IsArray() || block->GetType() != PropertyTypeOf<T>::value) return values;
    for (const T& v : static_cast<PropertyArrayBlock<T>*>(block)->GetValue()) values.push_back(v);
    return values;
  }

  // Declared first and so destroyed last: the handles below must be gone before the pool whose
  // databases they hold.
  PropertyPool pool_{"xmltest"};
  ResourceHandlerDatabase* handler_ = nullptr;
  CountingLocker locker_;
  std::string folder_;
  std::vector<std::string> debug_;
  std::vector<ResourceHandle> handles_;
  FatalErrorCallback previousFatal_ = nullptr;
};

std::string Db(const std::string& tables) {
  return "<?xml version=\"1.0\"?>\n<PropertyDatabase name=\"x\" version=\"1.0\">\n" + tables +
         "</PropertyDatabase>\n";
}

// The value goes in as it is, so characters that XML reserves must be passed already escaped, as
// "a &amp; b".
std::string Prop(const char* name, const char* type, const char* value) {
  return std::string("<Property name=\"") + name + "\" type=\"" + type + "\"><Value>" + value +
         "</Value></Property>\n";
}

// The texts are chosen for their edge cases: out of range numbers, trailing letters, missing
// components and doubled separators. The expected values are the reading rules that existing files
// depend on.
TEST_F(XmlDatabaseTest, EveryTypeLoadsFromItsText) {
  WriteDatabaseFile("Settings/Gameplay.xml",
                    Db("<PropertyTable path=\"Cars\">\n" + Prop("Char", "PROPERTY_CHAR", "200") +
                       Prop("Int", "PROPERTY_INT", "-42x") + Prop("U8", "PROPERTY_UINT8", "-1") +
                       Prop("U16", "PROPERTY_UINT16", "65537") + Prop("U32", "PROPERTY_UINT32", "4294967296") +
                       Prop("U64", "PROPERTY_UINT64", "18446744073709551615") +
                       Prop("Float", "PROPERTY_FLOAT", "0.1") + Prop("Double", "PROPERTY_DOUBLE", "2.5e3") +
                       Prop("Bool", "PROPERTY_BOOL", "2") + Prop("Word", "PROPERTY_BOOL", "true") +
                       Prop("Text", "PROPERTY_POOLSTRING", " spaced &amp; ") +
                       Prop("Wide", "PROPERTY_POOLWSTRING", "caf\xE9") +
                       Prop("Tint", "PROPERTY_COLOR", "128 255 0 16") +
                       Prop("V2", "PROPERTY_VECTOR2", "1") + Prop("V3", "PROPERTY_VECTOR3", "1  2 3") +
                       Prop("V4", "PROPERTY_VECTOR4", "1 2 3 4") +
                       Prop("Curve", "PROPERTY_HERMITE_CURVE",
                            "LOOP_CYCLE LOOP_LINEAR 2 1 0 0 CONTINUITY_STEP 1 5 0 0 CONTINUITY_SMOOTH") +
                       Prop("Cubic", "PROPERTY_CUBIC_CURVE", "1 2 3 4 6 PING_PONG 5") +
                       Prop("Path", "PROPERTY_PROPERTYPATH", "Cars..Car0.Body") +
                       "<Property name=\"Missing\" type=\"PROPERTY_VECTOR3\"/>\n"
                       "</PropertyTable>\n"));
  Add("Settings", "Settings/Gameplay.xml");
  ASSERT_TRUE(RunUntilLoaded());
  // 200 does not fit a signed char and wraps to 200 - 256 = -56.
  EXPECT_EQ(*Value<char>("Settings.Cars.Char"), static_cast<char>(-56));
  // Reading stops at the first character that is no digit, so the x is ignored.
  EXPECT_EQ(*Value<int>("Settings.Cars.Int"), -42);
  EXPECT_EQ(*Value<unsigned char>("Settings.Cars.U8"), 255);
  // 65537 keeps its low 16 bits, which are 1.
  EXPECT_EQ(*Value<unsigned short>("Settings.Cars.U16"), 1);
  // The text is one more than the largest 32-bit number. It is held at the maximum and does not
  // wrap to 0, unlike the two smaller types above.
  EXPECT_EQ(*Value<unsigned int>("Settings.Cars.U32"), 4294967295u);
  EXPECT_EQ(*Value<unsigned long long>("Settings.Cars.U64"), 18446744073709551615ull);
  EXPECT_EQ(*Value<float>("Settings.Cars.Float"), 0.1f);
  EXPECT_EQ(*Value<double>("Settings.Cars.Double"), 2500.0);
  // Any number but zero is true, whereas the word "true" on the next line contains no number and
  // reads as false.
  EXPECT_TRUE(*Value<bool>("Settings.Cars.Bool"));
  EXPECT_FALSE(*Value<bool>("Settings.Cars.Word"));
  EXPECT_STREQ(Value<String>("Settings.Cars.Text")->c_str(), " spaced & ");
  const WString* wide = Value<WString>("Settings.Cars.Wide");
  ASSERT_EQ(wide->Length(), 4u);
  // The file holds the single byte 0xE9, which becomes one wide character of the same value.
  EXPECT_EQ((*wide)[3], 0xE9);
  // The four numbers fill the colour from the high byte down: 128, 255, 0 and 16 are 80, FF, 00
  // and 10 in hex.
  EXPECT_EQ(Value<Color>("Settings.Cars.Tint")->value, 0x80FF0010u);
  // A vector text with a single number fills both components with it.
  EXPECT_EQ(Value<Vector2>("Settings.Cars.V2")->y, 1.0f);
  const Vector3* v3 = Value<Vector3>("Settings.Cars.V3");
  EXPECT_EQ(v3->x, 1.0f);
  // Two spaces enclose an empty number, which reads as 0. So "1  2 3" gives 1, 0, 2, and the 3 is
  // left over.
  EXPECT_EQ(v3->y, 0.0f);
  EXPECT_EQ(v3->z, 2.0f);
  EXPECT_EQ(Value<Vector4>("Settings.Cars.V4")->w, 4.0f);
  const HermiteCurve* curve = Value<HermiteCurve>("Settings.Cars.Curve");
  EXPECT_EQ(curve->preMode, 1u);
  EXPECT_EQ(curve->postMode, 3u);
  ASSERT_EQ(curve->keys.Size(), 2u);
  // The text lists the key at time 2 before the one at time 1. Loaded keys are in order of time,
  // so keys[1] is the one that was written first, with CONTINUITY_STEP.
  EXPECT_EQ(curve->keys[0].time, 1.0f);
  EXPECT_EQ(curve->keys[1].continuity, 1u);
  // The text order differs from the constructor: the 6 stands before the loop mode and the 5 after
  // it, and PING_PONG is mode 1.
  EXPECT_EQ(*Value<CubicCurve>("Settings.Cars.Cubic"), CubicCurve(1, 2, 3, 4, 5, 6, 1));
  // The empty part between the two dots is dropped.
  EXPECT_EQ(*Value<PropertyPath>("Settings.Cars.Path"), PropertyPath("Cars.Car0.Body"));
  const Vector3* missing = Value<Vector3>("Settings.Cars.Missing");
  // A property without a Value still exists and holds the default of its type, here zeros.
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->x, 0.0f);
  EXPECT_TRUE(g_xmlDatabaseFatal.empty());
}

TEST_F(XmlDatabaseTest, DefinitionFlagsAndRepeatedDefinitions) {
  WriteDatabaseFile("Game.xml",
                    Db("<PropertyTable path=\"Game\">\n" + Prop("#Hidden", "PROPERTY_INT", "1") +
                       Prop("Shown", "PROPERTY_INT", "2") + Prop("Shown", "PROPERTY_INT", "3") +
                       "<Property name=\"#List\" type=\"PROPERTY_INT\" array=\"true\"><Value>1</Value></Property>\n"
                       "<Property name=\"#List\" type=\"PROPERTY_INT\" array=\"true\"><Value>2</Value></Property>\n"
                       "<Property name=\"Fn\" type=\"FUNCTION\"/>\n"
                       "</PropertyTable>\n<PropertyTable path=\"Empty\"/>\n"));
  Add("", "Game.xml");
  ASSERT_TRUE(RunUntilLoaded());
  PropertyBlockBase* hidden = pool_.FindBlock(PropertyPath("Game.#Hidden"));
  PropertyBlockBase* shown = pool_.FindBlock(PropertyPath("Game.Shown"));
  PropertyBlockBase* list = pool_.FindBlock(PropertyPath("Game.#List"));
  ASSERT_TRUE(hidden && shown && list);
  // The masked flags 0xA4 and 0x84 differ in the bit 0x20. A '#' in front of the name sets it for
  // a single value, but the array "#List" must not have it.
  EXPECT_EQ(hidden->GetFlags() & 0xA6, 0xA4u);
  EXPECT_EQ(shown->GetFlags() & 0xA6, 0x84u);
  EXPECT_EQ(list->GetFlags() & 0xA6, 0x84u);
  EXPECT_EQ(*Value<int>("Game.Shown"), 2);  // the first definition stays
  EXPECT_EQ(ArrayValue<int>("Game.#List"), (std::vector<int>{1, 2}));  // arrays add up
  // A FUNCTION entry makes no property, and a table without properties leaves nothing at its path
  // either.
  EXPECT_FALSE(pool_.Exists(PropertyPath("Game.Fn")));
  EXPECT_FALSE(pool_.Exists(PropertyPath("Empty")));
}

TEST_F(XmlDatabaseTest, ForwardLinksResolveWithinTheSameLoad) {
  // Table A comes first and refers to B, which is defined further down, so no target exists when
  // its link is read.
  WriteDatabaseFile("Links.xml",
                    Db("<PropertyTable path=\"A\">\n"
                       "<Property name=\"Alias\" type=\"PROPERTY_INT\" reference=\"B.Target\"><Value>0</Value></Property>\n"
                       "<Property name=\"List\" type=\"PROPERTY_INT\" array=\"true\"><Value>1</Value>"
                       "<Value reference=\"B.Target\">0</Value><Value>3</Value></Property>\n"
                       "<Property name=\"AliasList\" type=\"PROPERTY_INT\" array=\"true\" reference=\"B.Many\"/>\n"
                       "</PropertyTable>\n"
                       "<PropertyTable path=\"B\">\n" +
                       Prop("Target", "PROPERTY_INT", "7") +
                       "<Property name=\"Many\" type=\"PROPERTY_INT\" array=\"true\"><Value>4</Value><Value>5</Value></Property>\n"
                       "</PropertyTable>\n"));
  PropertyDbResourceXML* source = Add("", "Links.xml");
  ASSERT_NE(source, nullptr);
  LoadPastRead(source);
  EXPECT_EQ(source->GetState(), PropertyDbResourceXML::kDone);
  // The link wins over the text 0 that stands beside it in the file.
  EXPECT_EQ(*Value<int>("A.Alias"), 7);
  EXPECT_TRUE(pool_.FindBlock(PropertyPath("A.Alias"))->HasFlags(PropertyFlags::Linked));
  EXPECT_EQ(ArrayValue<int>("A.List"), (std::vector<int>{1, 7, 3}));
  // Links inside an array belong to elements: number 1 is tied to B.Target, its neighbours are
  // plain values.
  EXPECT_TRUE(pool_.HasElementLink(pool_.FindBlock(PropertyPath("A.List")), 1));
  EXPECT_EQ(ArrayValue<int>("A.AliasList"), (std::vector<int>{4, 5}));
}

TEST_F(XmlDatabaseTest, LinksWaitForALaterDatabase) {
  WriteDatabaseFile("First.xml",
                    Db("<PropertyTable path=\"First\">\n"
                       "<Property name=\"Alias\" type=\"PROPERTY_FLOAT\" reference=\"Later.Speed\"/>\n"
                       "<Property name=\"List\" type=\"PROPERTY_FLOAT\" array=\"true\">"
                       "<Value reference=\"First.Own\"/><Value reference=\"Later.Speed\"/><Value>9</Value></Property>\n" +
                       Prop("Own", "PROPERTY_FLOAT", "1") + "</PropertyTable>\n"));
  // A table without a path puts its properties directly at the base, here the folder name Later.
  WriteDatabaseFile("Later/Later.xml", Db("<PropertyTable>\n" + Prop("Speed", "PROPERTY_FLOAT", "2.5") +
                                          "</PropertyTable>\n"));
  PropertyDbResourceXML* first = Add("First", "First.xml");
  LoadPastRead(first);
  // The file has been read and its tables built, but the source cannot finish while a target is
  // missing. Alias counts as one waiting reference and List as one waiting array, even though
  // First.Own could already be resolved.
  EXPECT_EQ(first->GetState(), PropertyDbResourceXML::kResolving);
  EXPECT_EQ(first->GetPendingReferenceCount(), 1u);
  EXPECT_EQ(first->GetPendingArrayCount(), 1u);
  EXPECT_TRUE(pool_.FindBlock(PropertyPath("Later.Speed"))->IsPlaceholder());
  EXPECT_FALSE(pool_.Exists(PropertyPath("First.List")));  // the whole array waits

  Add("Later", "Later/Later.xml");
  ASSERT_TRUE(RunUntilLoaded());
  EXPECT_EQ(first->GetState(), PropertyDbResourceXML::kDone);
  EXPECT_EQ(*Value<float>("First.Alias"), 2.5f);
  // The values are in the order of the file, although the second became known last.
  EXPECT_EQ(ArrayValue<float>("First.List"), (std::vector<float>{1, 2.5f, 9}));
  EXPECT_FALSE(DebugSaid("never defined"));
}

TEST_F(XmlDatabaseTest, LinksNeverDefinedAreReportedAndLoadingFinishes) {
  WriteDatabaseFile("Lonely.xml",
                    Db("<PropertyTable path=\"L\">\n"
                       "<Property name=\"Alias\" type=\"PROPERTY_INT\" reference=\"Nowhere.X\"/>\n"
                       "<Property name=\"List\" type=\"PROPERTY_INT\" array=\"true\"><Value reference=\"Nowhere.Y\"/></Property>\n" +
                       Prop("Plain", "PROPERTY_INT", "5") + "</PropertyTable>\n"));
  PropertyDbResourceXML* source = Add("L", "Lonely.xml");
  // Once no database is left that could define the targets, the waiting links are given up;
  // otherwise a single wrong name would keep loading from ever finishing.
  EXPECT_TRUE(RunUntilLoaded());
  EXPECT_TRUE(source->IsDone());
  EXPECT_EQ(*Value<int>("L.Plain"), 5);
  EXPECT_FALSE(pool_.Exists(PropertyPath("L.Alias")));
  EXPECT_TRUE(DebugSaid("'L.Alias' stays unlinked: 'Nowhere.X' is never defined"));
  // One missing element is enough to leave out the whole array, because dropping just that element
  // would shift the indexes of the others.
  EXPECT_TRUE(DebugSaid("array 'L.List' is not built"));
}

TEST_F(XmlDatabaseTest, MissingFilesEmptyNamesAndBrokenFiles) {
  PropertyDbResourceXML* missing = Add("Missing", "Missing.xml");
  // One pass is enough, as there is no file to wait for. With neither recovery nor a settings path
  // set on the handler, a missing file simply counts as an empty database.
  handler_->Update(&locker_);
  EXPECT_EQ(missing->GetState(), PropertyDbResourceXML::kDone);

  // A source without a file name has nothing to read and is finished by Begin alone.
  PropertyDbResourceXML root;
  root.Begin();
  EXPECT_TRUE(root.IsDone());

  WriteDatabaseFile("Broken.xml", "<PropertyDatabase><PropertyTable path='x'></PropertyDatabase>");
  PropertyDbResourceXML* broken = Add("Broken", "Broken.xml");
  EXPECT_TRUE(RunUntilLoaded());  // a broken database does not hold up the others
  EXPECT_TRUE(broken->IsFailed());
  ASSERT_EQ(g_xmlDatabaseFatal.size(), 1u);
  // With the start position 0, rfind can match only at the beginning, so this is a test for a
  // prefix.
  EXPECT_EQ(g_xmlDatabaseFatal[0].rfind("Parse error: ", 0), 0u) << g_xmlDatabaseFatal[0];
  EXPECT_NE(g_xmlDatabaseFatal[0].find("in '" + folder_ + "/Broken.xml'"), std::string::npos) << g_xmlDatabaseFatal[0];
  EXPECT_TRUE(DebugSaid("'Broken.xml' failed to load: parse error"));
}

TEST_F(XmlDatabaseTest, DeeplyNestedDocumentsAreRefusedBeforeParsing) {
  // Far deeper than any database, and deep enough to overflow the parser's
  // stack under the sanitizers.
  std::string nested;
  for (int k = 0; k < 20000; ++k) nested += "<PropertyTable>";
  // The 20000 tables are not closed either, so a parser would complain too. The message below
  // proves that the depth was checked first.
  WriteDatabaseFile("Deep.xml", "<PropertyDatabase>" + nested + "</PropertyDatabase>");
  PropertyDbResourceXML* deep = Add("Deep", "Deep.xml");
  EXPECT_TRUE(RunUntilLoaded());
  EXPECT_TRUE(deep->IsFailed());
  ASSERT_EQ(g_xmlDatabaseFatal.size(), 1u);
  EXPECT_NE(g_xmlDatabaseFatal[0].find("nest deeper than 256 levels in '" + folder_ + "/Deep.xml'"), std::string::npos)
      << g_xmlDatabaseFatal[0];
}

TEST_F(XmlDatabaseTest, ADamagedSettingsFileIsKeptAsideAndTheDefaultsAreUsed) {
  handler_->SetRecoversDamagedFiles(true);
  // The text breaks off after a property, as a file does when writing it was interrupted.
  const std::string damaged = "<PropertyDatabase><PropertyTable path='x'>" + Prop("Laps", "PROPERTY_INT", "3");
  WriteDatabaseFile("Settings/Gameplay.xml", damaged);
  PropertyDbResourceXML* source = Add("Settings.Gameplay", "Settings/Gameplay.xml");
  EXPECT_TRUE(RunUntilLoaded());
  // Falling back to the defaults counts as a finished load, not as a failed one, and gives no
  // fatal message.
  EXPECT_FALSE(source->IsFailed());
  EXPECT_TRUE(source->IsDone());
  EXPECT_TRUE(g_xmlDatabaseFatal.empty()) << g_xmlDatabaseFatal[0];
  EXPECT_TRUE(DebugSaid("is damaged"));
  EXPECT_TRUE(DebugSaid("Settings/Gameplay.xml.damaged, the defaults are used"));
  // The file is moved, not copied, so the next start does not meet the same damage again.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/Settings/Gameplay.xml"));
  EXPECT_EQ(ReadDatabaseFile("Settings/Gameplay.xml.damaged"), damaged);
  // The next save writes a sound file again.
  pool_.SetValue<int>(PropertyPath("Settings.Gameplay.Laps"), 4);
  source->Save();
  EXPECT_FALSE(source->LastSaveFailed());
  EXPECT_NE(ReadDatabaseFile("Settings/Gameplay.xml").find("<PropertyDatabase"), std::string::npos);
  handler_->SetRecoversDamagedFiles(false);
}

TEST_F(XmlDatabaseTest, LoadingYieldsPerTableAndPropertyAndReadsUnlocked) {
  std::string tables;
  for (int t = 0; t < 3; ++t) {
    tables += "<PropertyTable path=\"T" + std::to_string(t) + "\">\n";
    for (int p = 0; p < 4; ++p) tables += Prop(("P" + std::to_string(p)).c_str(), "PROPERTY_INT", "1");
    tables += "</PropertyTable>\n";
  }
  WriteDatabaseFile("Many.xml", Db(tables));
  PropertyDbResourceXML* source = Add("T0", "Many.xml");
  CountingLocker locker;
  // Load is called directly with a locker of its own, so the counts cover this source and nothing
  // the handler does.
  for (long k = 0; k < 10000000 && !source->IsDone(); ++k) {
    source->Load(&locker);
    std::this_thread::yield();
  }
  EXPECT_TRUE(source->IsDone());
  // One yield per table and one per property: 3 + 12 = 15. This is what lets other threads in
  // during a long load.
  EXPECT_EQ(locker.yields, 3 + 3 * 4);
  // The caller counts as holding the lock. Reading the file gives it up and takes it back, so the
  // counts must match and at least one Unlock must have happened.
  EXPECT_EQ(locker.locks, locker.unlocks);
  EXPECT_GE(locker.unlocks, 1);
  EXPECT_EQ(*Value<int>("T2.P3"), 1);  // the base path comes from the file name
}

// Deliberately out of order: names mix upper and lower case, Wheels comes before its parent Cars,
// and Gameplay is split over two tables. The linked array element has no text of its own.
const char* kSaveSource =
    "<?xml version=\"1.0\"?>\n"
    "<PropertyDatabase name=\"Settings/Gameplay.xml\" version=\"1.0\">\n"
    "\t<PropertyTable path=\"Gameplay\">\n"
    "\t\t<Property name=\"d\" type=\"PROPERTY_INT\"><Value>1</Value></Property>\n"
    "\t\t<Property name=\"D\" type=\"PROPERTY_FLOAT\"><Value>0.1</Value></Property>\n"
    "\t\t<Property name=\"c\" type=\"PROPERTY_POOLSTRING\"><Value>a&lt;b</Value></Property>\n"
    "\t</PropertyTable>\n"
    "\t<PropertyTable path=\"Gameplay.Cars.Wheels\">\n"
    "\t\t<Property name=\"Grip\" type=\"PROPERTY_VECTOR2\"><Value>1 2</Value></Property>\n"
    "\t</PropertyTable>\n"
    "\t<PropertyTable path=\"Gameplay.Cars\">\n"
    "\t\t<Property name=\"Speed\" type=\"PROPERTY_INT\" reference=\"Settings.Gameplay.d\"/>\n"
    "\t\t<Property name=\"List\" type=\"PROPERTY_UINT8\" array=\"true\"><Value>5</Value>"
    "<Value reference=\"Settings.Gameplay.Byte\"/></Property>\n"
    "\t\t<Property name=\"Byte\" type=\"PROPERTY_UINT8\"><Value>4</Value></Property>\n"
    "\t</PropertyTable>\n"
    "\t<PropertyTable path=\"Gameplay\">\n"
    "\t\t<Property name=\"Byte\" type=\"PROPERTY_UINT8\"><Value>6</Value></Property>\n"
    "\t</PropertyTable>\n"
    "</PropertyDatabase>\n";

// What saving makes of kSaveSource. The two Gameplay tables are one, parents come before their
// children, and names are sorted by character code, so Byte and D precede c and d. Floats get six
// decimals. A linked value keeps its reference and also shows the present value: the List element
// is 6, from Settings.Gameplay.Byte, not the 4 of the Byte beside it.
const char* kSaved =
    "<?xml version=\"1.0\"?>\n"
    "<PropertyDatabase name=\"Settings/Gameplay.xml\" version=\"1.0\">\n"
    "\t<PropertyTable path=\"Gameplay\">\n"
    "\t\t<Property name=\"Byte\" type=\"PROPERTY_UINT8\">\n"
    "\t\t\t<Value>6</Value>\n"
    "\t\t</Property>\n"
    "\t\t<Property name=\"D\" type=\"PROPERTY_FLOAT\">\n"
    "\t\t\t<Value>0.100000</Value>\n"
    "\t\t</Property>\n"
    "\t\t<Property name=\"c\" type=\"PROPERTY_POOLSTRING\">\n"
    "\t\t\t<Value>a&lt;b</Value>\n"
    "\t\t</Property>\n"
    "\t\t<Property name=\"d\" type=\"PROPERTY_INT\">\n"
    "\t\t\t<Value>1</Value>\n"
    "\t\t</Property>\n"
    "\t</PropertyTable>\n"
    "\t<PropertyTable path=\"Gameplay.Cars\">\n"
    "\t\t<Property name=\"Byte\" type=\"PROPERTY_UINT8\">\n"
    "\t\t\t<Value>4</Value>\n"
    "\t\t</Property>\n"
    "\t\t<Property name=\"List\" type=\"PROPERTY_UINT8\" array=\"true\">\n"
    "\t\t\t<Value>5</Value>\n"
    "\t\t\t<Value reference=\"Settings.Gameplay.Byte\">6</Value>\n"
    "\t\t</Property>\n"
    "\t\t<Property name=\"Speed\" type=\"PROPERTY_INT\" reference=\"Settings.Gameplay.d\">\n"
    "\t\t\t<Value>1</Value>\n"
    "\t\t</Property>\n"
    "\t</PropertyTable>\n"
    "\t<PropertyTable path=\"Gameplay.Cars.Wheels\">\n"
    "\t\t<Property name=\"Grip\" type=\"PROPERTY_VECTOR2\">\n"
    "\t\t\t<Value>1.000000 2.000000</Value>\n"
    "\t\t</Property>\n"
    "\t</PropertyTable>\n"
    "</PropertyDatabase>\n\n";

TEST_F(XmlDatabaseTest, SavingWritesTablesAndPropertiesInOrderAndReloads) {
  WriteDatabaseFile("Settings/Gameplay.xml", kSaveSource);
  PropertyDbResourceXML* source = Add("Settings.Gameplay", "Settings/Gameplay.xml");
  ASSERT_TRUE(RunUntilLoaded());
  // A property that belongs to no database file is not written.
  pool_.SetValue<int>(PropertyPath("Settings.Gameplay.Runtime"), 5);

  source->Save();
  EXPECT_FALSE(source->LastSaveFailed());
  EXPECT_EQ(ReadDatabaseFile("Settings/Gameplay.xml"), kSaved);

  // Saved into a file that held a longer text, nothing of it stays.
  const std::string other = folder_ + "/other.xml";
  std::ofstream(other) << std::string(10000, 'z');
  File file;
  ASSERT_TRUE(file.Open(other.c_str(), FileFlags::Write | FileFlags::Update));
  // Moved to the end on purpose: SaveToFile must replace the document from the start, wherever the
  // caller left the position.
  file.Seek(0, SeekOrigin::End);
  EXPECT_EQ(source->SaveToFile(file), std::strlen(kSaved));
  file.Close();
  EXPECT_EQ(ReadDatabaseFile("other.xml"), kSaved);

  // Saved into memory, and too small a buffer is reported.
  std::vector<char> memory(std::strlen(kSaved));
  // The buffer is exactly as long as the document and has no room for a terminator, which saving
  // must therefore not need.
  source->SaveToMemory(memory.data(), memory.size());
  EXPECT_FALSE(source->LastSaveFailed());
  EXPECT_EQ(std::string(memory.data(), memory.size()), kSaved);
  source->SaveToMemory(memory.data(), 100);
  EXPECT_TRUE(source->LastSaveFailed());

  // A second pool reads the saved file back to the same values and links.
  PropertyPool second{"reloaded"};
  // The second pool has to be current while its database loads and until its handle is released.
  PropertyPool::MakeCurrent(&second);
  ResourceHandlerDatabase* handler = second.GetResourceHandler();
  handler->SetFolder(folder_.c_str());
  handler->SetSourceFactory(PropertyDbResourceXML::GetFactory());
  handler->AddDatabase(PropertyPath("Settings.Gameplay"), "Settings/Gameplay.xml");
  ResourceHandle handle = handler->GetDatabase(PropertyPath("Settings.Gameplay"));
  for (long k = 0; k < 10000000 && !handler->IsAllLoaded(); ++k) {
    handler->Update(&locker_);
    std::this_thread::yield();
  }
  ASSERT_TRUE(handler->IsAllLoaded());
  EXPECT_EQ(*second.GetValuePtr<unsigned char>(PropertyPath("Settings.Gameplay.Cars.List"), 1), 6);
  EXPECT_EQ(*second.GetValuePtr<int>(PropertyPath("Settings.Gameplay.Cars.Speed")), 1);
  EXPECT_TRUE(second.FindBlock(PropertyPath("Settings.Gameplay.Cars.Speed"))->HasFlags(PropertyFlags::Linked));
  // The file says 0.100000, and reading it gives the same float as the original 0.1.
  EXPECT_EQ(*second.GetValuePtr<float>(PropertyPath("Settings.Gameplay.D")), 0.1f);
  EXPECT_EQ(second.GetValuePtr<Vector2>(PropertyPath("Settings.Gameplay.Cars.Wheels.Grip"))->y, 2.0f);
  // Released while its pool is still alive and current; only then is the fixture's pool put back.
  handle = ResourceHandle();
  PropertyPool::MakeCurrent(&pool_);
  EXPECT_TRUE(g_xmlDatabaseFatal.empty());
}

// Loads the text as the database `name` at `path` into a pool of its own and
// gives what saving it writes.
std::string LoadAndSave(const std::string& folder, const std::string& text, const char* path, const char* name) {
  CreateDirectory(folder.c_str());
  // Only the folder itself is created, so the name must not contain a further one.
  std::ofstream(folder + "/" + name, std::ios::binary) << text;
  // Remembered because the local pool takes its place below; the caller's pool is current again on
  // return.
  PropertyPool* previous = PropertyPool::GetCurrent();
  std::string saved;
  {
    PropertyPool pool{"roundtrip"};
    PropertyPool::MakeCurrent(&pool);
    ResourceHandlerDatabase* handler = pool.GetResourceHandler();
    handler->SetFolder(folder.c_str());
    handler->SetSourceFactory(PropertyDbResourceXML::GetFactory());
    handler->AddDatabase(PropertyPath(path), name);
    ResourceHandle handle = handler->GetDatabase(PropertyPath(path));
    CountingLocker locker;
    for (long k = 0; k < 10000000 && !handler->IsAllLoaded(); ++k) {
      handler->Update(&locker);
      std::this_thread::yield();
    }
    INTERNAL::ResourceHandlerDatabaseTreeNode* node = handler->FindNode(PropertyPath(path));
    static_cast<PropertyDbResourceXML*>(node->GetDatabase()->GetSource())->Save();
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    saved = bytes.str();
    // The handle must let go of the database before the pool that owns it is destroyed at the end
    // of this block, and no pool may stay current past its own lifetime.
    handle = ResourceHandle();
    PropertyPool::MakeCurrent(nullptr);
  }
  PropertyPool::MakeCurrent(previous);
  return saved;
}

TEST_F(XmlDatabaseTest, LoadSaveLoadGivesTheSameDocument) {
  // "B" is defined through a link to "A" and then again with a value of its
  // own: once saved with that value beside the link, every save differed.
  const std::string cases[] = {
      Db("<PropertyTable path=\"T\">\n" + Prop("A", "PROPERTY_INT", "5") +
         "<Property name=\"B\" type=\"PROPERTY_INT\" reference=\"T.A\"><Value>5</Value></Property>\n" +
         Prop("B", "PROPERTY_INT", "7") + "</PropertyTable>\n"),
      Db("<PropertyTable path=\"T\">\n" + Prop("A", "PROPERTY_INT", "5") +
         "<Property name=\"L\" type=\"PROPERTY_INT\" array=\"true\"><Value>1</Value>"
         "<Value reference=\"T.A\">5</Value></Property>\n"
         "<Property name=\"L\" type=\"PROPERTY_INT\" array=\"true\"><Value>3</Value><Value>4</Value></Property>\n"
         "</PropertyTable>\n"),
  };
  for (const std::string& text : cases) {
    // The input is not compared with the first save, as its layout differs. The first and the
    // second save must be equal, which shows that a saved file loads back to the same content.
    const std::string first = LoadAndSave(folder_ + "/one", text, "T", "Db.xml");
    const std::string second = LoadAndSave(folder_ + "/two", first, "T", "Db.xml");
    // Two empty files would be equal too, so the first one must hold at least one property.
    EXPECT_NE(first.find("<Property"), std::string::npos) << first;
    EXPECT_EQ(first, second) << text;
  }
}

TEST_F(XmlDatabaseTest, ASaveThatFailsPartwayKeepsTheOldFile) {
  std::string tables = "<PropertyTable path=\"Big\">\n";
  // 400 properties of more than 60 bytes each make about 27000 bytes, well above the limit of 4096
  // set below, so the write fails when part of the document is already out.
  for (int k = 0; k < 400; ++k) tables += Prop(("P" + std::to_string(k)).c_str(), "PROPERTY_INT", "1");
  const std::string old = Db(tables + "</PropertyTable>\n");
  WriteDatabaseFile("Settings/Big.xml", old);
  PropertyDbResourceXML* source = Add("Settings.Big", "Settings/Big.xml");
  ASSERT_TRUE(RunUntilLoaded());
  // The document outgrows what the file system takes (in a child: the
  // limit holds for the whole process); the save is reported by file name.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        source->Save();
        // _Exit: the forked child has none of the other threads, so a leak check at
        // exit would count what their stacks hold (threads left by earlier tests).
        std::_Exit(source->LastSaveFailed() && DebugSaid("Settings/Big.xml': File too large") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The size limit ended with the child, but the file is the same one, so the parent can see that
  // the failed save left the old document whole.
  EXPECT_EQ(ReadDatabaseFile("Settings/Big.xml"), old);

  // The same through a file the caller holds open.
  const std::string path = folder_ + "/Settings/Big.xml";
  // Ignoring SIGXFSZ turns a write past the limit into an error code; by default the signal would
  // end the child. Exit code 2 means that the file did not open, 1 that the save did not behave as
  // expected.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        File file;
        if (!file.Open(path.c_str(), FileFlags::Write | FileFlags::Update)) std::_Exit(2);
        const std::size_t written = source->SaveToFile(file);
        file.Close();
        std::_Exit(written == 0 && source->LastSaveFailed() && DebugSaid("File too large") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadDatabaseFile("Settings/Big.xml"), old);

  // Without the limit the open file is replaced and reads as the new document.
  File file;
  // Read access is needed as well, because the test reads the document back through the same open
  // file.
  ASSERT_TRUE(file.Open(path.c_str(), FileFlags::Read | FileFlags::Write | FileFlags::Update));
  const std::size_t written = source->SaveToFile(file);
  EXPECT_FALSE(source->LastSaveFailed());
  // Saving leaves the position just after the new document.
  EXPECT_EQ(file.Tell(), written);
  file.Seek(0, SeekOrigin::Begin);
  std::string reread(static_cast<size_t>(file.GetSize()), '\0');
  // Sized by the file and cut to what was really read, so bytes left over from the old document
  // would make the length differ from written.
  reread.resize(static_cast<size_t>(file.Read(reread.data(), reread.size())));
  file.Close();
  EXPECT_EQ(reread.size(), written);
  EXPECT_EQ(ReadDatabaseFile("Settings/Big.xml"), reread);
  EXPECT_NE(reread.find("<Property name=\"P399\""), std::string::npos);

  source->Save();
  EXPECT_FALSE(source->LastSaveFailed());
  EXPECT_NE(ReadDatabaseFile("Settings/Big.xml").find("<Property name=\"P399\""), std::string::npos);
}

TEST_F(XmlDatabaseTest, SaveReportsAFileThatDoesNotOpen) {
  WriteDatabaseFile("Ro/Db.xml", Db("<PropertyTable>" + Prop("X", "PROPERTY_INT", "1") + "</PropertyTable>"));
  PropertyDbResourceXML* source = Add("Ro", "Ro/Db.xml");
  ASSERT_TRUE(RunUntilLoaded());
  // A folder where the file should be makes the open fail.
  std::remove((folder_ + "/Ro/Db.xml").c_str());
  CreateDirectory((folder_ + "/Ro/Db.xml").c_str());
  source->Save();
  // A failed save is remembered and reported, but the loaded database stays usable, as IsDone
  // shows.
  EXPECT_TRUE(source->LastSaveFailed());
  EXPECT_TRUE(DebugSaid("not saved"));
  EXPECT_TRUE(source->IsDone());
}

}  // namespace

namespace {

TEST_F(XmlDatabaseTest, DatabaseListRegistersEveryEntry) {
  EXPECT_TRUE(handler_->ReadDatabaseList(KLIB_TEST_DATA_DIR "/database/listtest", "databases.ini"));
  Array<PropertyDatabaseInfo> list;
  handler_->ListDatabases(PropertyPath(), list);
  ASSERT_EQ(list.Size(), 3u);  // the root, then the two entries
  // The entries follow the root in path order, so Cars is at 1 and Settings.Gameplay at 2.
  EXPECT_STREQ(list[1].name.c_str(), "Cars.xml");
  EXPECT_EQ(list[1].path, PropertyPath("Cars"));
  EXPECT_STREQ(list[2].name.c_str(), "Settings/Gameplay.xml");
  EXPECT_EQ(list[2].path, PropertyPath("Settings.Gameplay"));

  // The test's own folder has no databases.ini; the failure is returned and reported, not fatal.
  EXPECT_FALSE(handler_->ReadDatabaseList(folder_.c_str(), "databases.ini"));
  EXPECT_TRUE(DebugSaid("not read"));
}

}  // namespace

namespace {

TEST_F(XmlDatabaseTest, SavingLeavesOutTablesOfOtherDatabases) {
  WriteDatabaseFile("Settings/Main.xml",
                    Db("<PropertyTable>" + Prop("A", "PROPERTY_INT", "1") + "</PropertyTable>"));
  // Sub lies below Settings in the tree but has a database of its own. If Main were saved with it,
  // both files would define B.
  WriteDatabaseFile("Settings/Sub/Sub.xml",
                    Db("<PropertyTable>" + Prop("B", "PROPERTY_INT", "2") + "</PropertyTable>"));
  PropertyDbResourceXML* main = Add("Settings", "Settings/Main.xml");
  Add("Settings.Sub", "Settings/Sub/Sub.xml");
  ASSERT_TRUE(RunUntilLoaded());
  EXPECT_EQ(*Value<int>("Settings.Sub.B"), 2);
  // Filled with zeros and larger than the document, so the text can be read below as a terminated
  // string.
  std::vector<char> memory(4096);
  main->SaveToMemory(memory.data(), memory.size());
  const std::string saved(memory.data());
  EXPECT_NE(saved.find("name=\"A\""), std::string::npos);
  EXPECT_EQ(saved.find("name=\"B\""), std::string::npos);
  EXPECT_EQ(saved.find("Settings.Sub"), std::string::npos);
}

TEST_F(XmlDatabaseTest, ASourceReadsTheFileItWasGiven) {
  // Profile saves hand the source an open file in place of a name.
  const std::string path = folder_ + "/given.xml";
  std::ofstream(path) << Db("<PropertyTable path=\"Profile\">" + Prop("Money", "PROPERTY_UINT32", "250") +
                            "</PropertyTable>");
  // Shared, because the source keeps the file while the read goes on elsewhere.
  auto file = std::make_shared<File>();
  ASSERT_TRUE(file->Open(path.c_str(), FileFlags::Read));
  PropertyDbResourceXML source(file);
  // This source is not registered with the handler, so the test itself does what the handler
  // would: Begin once, then Load until it is done.
  source.Begin();
  for (long k = 0; k < 10000000 && !source.IsDone(); ++k) {
    source.Load(&locker_);
    std::this_thread::yield();
  }
  EXPECT_EQ(source.GetState(), PropertyDbResourceXML::kDone);
  EXPECT_EQ(*Value<unsigned int>("Profile.Money"), 250u);
}

TEST_F(XmlDatabaseTest, DamagedOrMissingFilesOfTheUsersSettingsAndOfTheProgramsData) {
  // Start-up's rule: "Settings" holds the user's own settings, every other
  // listed database is the program's data.
  handler_->SetRecoversDamagedFiles(true);
  // The path covers the databases below it, such as Settings.Gameplay. Without it, the recovery
  // switched on above would apply to the program's data too.
  handler_->SetUserSettingsPath(PropertyPath("Settings"));
  const std::string damaged = "<PropertyDatabase><PropertyTable path='x'>";
  WriteDatabaseFile("Data/Effect.xml", damaged);
  WriteDatabaseFile("Data/Empty.xml", "");
  WriteDatabaseFile("Settings/Gameplay.xml", damaged);
  WriteDatabaseFile("Settings/Control.xml", "");
  PropertyDbResourceXML* effect = Add("Data.Effect", "Data/Effect.xml");
  PropertyDbResourceXML* empty = Add("Data.Empty", "Data/Empty.xml");
  // No file is written for this one or for Settings.Graphics: they are the missing ones of each
  // kind.
  PropertyDbResourceXML* missing = Add("Data.Rendering", "Data/Rendering.xml");
  PropertyDbResourceXML* gameplay = Add("Settings.Gameplay", "Settings/Gameplay.xml");
  PropertyDbResourceXML* control = Add("Settings.Control", "Settings/Control.xml");
  PropertyDbResourceXML* graphics = Add("Settings.Graphics", "Settings/Graphics.xml");
  EXPECT_TRUE(RunUntilLoaded());
  EXPECT_TRUE(g_xmlDatabaseFatal.empty()) << g_xmlDatabaseFatal[0];
  // The program's data: a problem naming the file, which stays where it is.
  struct DataCase {
    // The file name is null for the missing database, as there is no file whose place could be
    // checked. The problem is only the start of the expected text, because the parser's reason
    // follows the bracket.
    PropertyDbResourceXML* source;
    std::string problem;
    const char* file;
  } data[] = {
      {effect, "'" + folder_ + "/Data/Effect.xml' is damaged (", "Data/Effect.xml"},
      {empty, "'" + folder_ + "/Data/Empty.xml' is damaged (the file is empty)", "Data/Empty.xml"},
      {missing, "'" + folder_ + "/Data/Rendering.xml' is missing", nullptr},
  };
  for (const DataCase& c : data) {
    ASSERT_NE(c.source->GetLoadProblem(), nullptr) << c.problem;
    EXPECT_EQ(std::string(c.source->GetLoadProblem()).rfind(c.problem, 0), 0u) << c.source->GetLoadProblem();
    EXPECT_TRUE(c.source->IsFailed());
    if (c.file) {
      EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + c.file)) << c.file;
      // Data of the program is never moved aside: putting the defaults in its place would hide a
      // broken installation.
      EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + c.file + ".damaged")) << c.file;
    }
  }
  EXPECT_FALSE(DebugSaid("Data/Effect.xml.damaged"));
  // The user's settings: kept aside (an empty file too), the defaults used.
  for (PropertyDbResourceXML* settings : {gameplay, control, graphics}) {
    // For settings, neither damage nor a missing file is a problem to report to the caller; the
    // debug messages checked below are the only trace.
    EXPECT_EQ(settings->GetLoadProblem(), nullptr);
    EXPECT_TRUE(settings->IsDone());
    EXPECT_FALSE(settings->IsFailed());
  }
  EXPECT_EQ(ReadDatabaseFile("Settings/Gameplay.xml.damaged"), damaged);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/Settings/Control.xml.damaged"));
  EXPECT_TRUE(DebugSaid(("(the file is empty in '" + folder_ + "/Settings/Control.xml'); it is kept as").c_str()));
  EXPECT_TRUE(DebugSaid(("has no file '" + folder_ + "/Settings/Graphics.xml'; the defaults are used").c_str()));
}

// With the program running from a memory image the databases are read at
// once, through the image and the disk behind it: the program's missing or
// damaged data is still a problem naming its file, not a fatal stop.
TEST_F(XmlDatabaseTest, WhileAMemoryImageIsMountedTheProgramsDataIsCheckedTheSameWay) {
  std::vector<uint8_t> image;
  std::string error;
  // The image holds one unrelated file, so the databases are not found in it and have to come from
  // the disk.
  ASSERT_TRUE(KCORE::BuildArchive({{"elsewhere/readme.txt", {'x'}, false}}, &image, &error)) << error;
  ASSERT_TRUE(KCORE::MountMemoryFileImage(image.data(), image.size(), "00__image__", 0));
  struct Unmount {
    // Runs on every way out, including a failed ASSERT. It is declared after image and so is
    // destroyed before it: the bytes must stay alive while they are mounted.
    ~Unmount() { KCORE::UnmountArchive("00__image__"); }
  } unmount;
  ASSERT_TRUE(KCORE::IsMemoryFileImageActive());
  // Only the settings path is set here, not the recovery of damaged files; that is enough for the
  // program's data to be checked.
  handler_->SetUserSettingsPath(PropertyPath("Settings"));
  WriteDatabaseFile("Data/Effect.xml", "<PropertyDatabase><PropertyTable path='x'>");
  WriteDatabaseFile("Data/Empty.xml", "");
  WriteDatabaseFile("Data/Good.xml", Db("<PropertyTable path=\"Good\">" + std::string(Prop("Speed", "PROPERTY_INT", "7")) +
                                         "</PropertyTable>\n"));
  struct Case {
    // The order matters further down, where the sound database is picked as cases[3].
    PropertyDbResourceXML* source;
    std::string problem;  // empty: loads
  } cases[] = {
      {Add("Data.Effect", "Data/Effect.xml"), "'" + folder_ + "/Data/Effect.xml' is damaged ("},
      {Add("Data.Empty", "Data/Empty.xml"), "'" + folder_ + "/Data/Empty.xml' is damaged (the file is empty)"},
      {Add("Data.Rendering", "Data/Rendering.xml"), "'" + folder_ + "/Data/Rendering.xml' is missing"},
      {Add("Data.Good", "Data/Good.xml"), ""},
  };
  EXPECT_TRUE(RunUntilLoaded());
  EXPECT_TRUE(g_xmlDatabaseFatal.empty()) << g_xmlDatabaseFatal[0];
  for (const Case& c : cases) {
    if (c.problem.empty()) {
      EXPECT_EQ(c.source->GetLoadProblem(), nullptr);
      continue;
    }
    ASSERT_NE(c.source->GetLoadProblem(), nullptr) << c.problem;
    EXPECT_EQ(std::string(c.source->GetLoadProblem()).rfind(c.problem, 0), 0u) << c.source->GetLoadProblem();
  }
  EXPECT_TRUE(cases[3].source->IsDone());
  ASSERT_NE(Value<int>("Data.Good.Speed"), nullptr);
  EXPECT_EQ(*Value<int>("Data.Good.Speed"), 7);
}

TEST_F(XmlDatabaseTest, EveryDamagedCopyOfASettingsFileIsKept) {
  handler_->SetRecoversDamagedFiles(true);
  for (int copy = 0; copy < 3; ++copy) {
    // The number makes the three files different, so it can be told which copy ended up under
    // which name.
    const std::string damaged = "<PropertyDatabase " + std::to_string(copy);
    WriteDatabaseFile("Settings/Gameplay.xml", damaged);
    Add("Settings.Gameplay", "Settings/Gameplay.xml");
    EXPECT_TRUE(RunUntilLoaded());
    // Unloaded, so that the next pass reads the file again.
    handles_.clear();
    // Removed altogether, so that Add in the next round registers the path anew with a fresh
    // source.
    handler_->RemoveDatabase(
        static_cast<PropertyDatabase*>(handler_->FindDatabase(PropertyPath("Settings.Gameplay")).Get()));
  }
  // The oldest copy keeps the plain name and later ones get the next free number, so no damaged
  // file overwrites an earlier one.
  EXPECT_EQ(ReadDatabaseFile("Settings/Gameplay.xml.damaged"), "<PropertyDatabase 0");
  EXPECT_EQ(ReadDatabaseFile("Settings/Gameplay.xml.damaged.1"), "<PropertyDatabase 1");
  EXPECT_EQ(ReadDatabaseFile("Settings/Gameplay.xml.damaged.2"), "<PropertyDatabase 2");
  EXPECT_TRUE(DebugSaid("Settings/Gameplay.xml.damaged.2, the defaults are used"));
}

TEST_F(XmlDatabaseTest, ListEntriesOutsideTheDatabaseFolderAreRefused) {
  // Up climbs out directly, Deep enters one folder and climbs two, and Root is an absolute path.
  // Each would name a file outside the database folder.
  WriteDatabaseFile("databases.ini",
                    "Databases = {\n"
                    "  Cars = 'Cars.xml',\n"
                    "  Up = '../outside.xml',\n"
                    "  Deep = 'Data/../../outside.xml',\n"
                    "  Root = '/etc/outside.xml',\n"
                    "}\n");
  // The result is false because of the refused entries, yet the sound one is registered all the
  // same.
  EXPECT_FALSE(handler_->ReadDatabaseList(folder_.c_str(), "databases.ini"));
  Array<PropertyDatabaseInfo> list;
  handler_->ListDatabases(PropertyPath(), list);
  ASSERT_EQ(list.Size(), 2u);  // the root and the one sound entry
  EXPECT_EQ(list[1].path, PropertyPath("Cars"));
  for (const char* refused : {"'../outside.xml' of Up is refused", "'Data/../../outside.xml' of Deep is refused",
                              "'/etc/outside.xml' of Root is refused"}) {
    EXPECT_TRUE(DebugSaid(refused)) << refused;
  }
}

}  // namespace
