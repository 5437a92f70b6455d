/*
 * Loads the same small game flow through two readers, one for tab-indented chunk text and one for
 * an XML model, and checks that both build equal machines. Comparison goes through text: Dump
 * walks a machine's states, choices and transitions, descends into sub-machines, and puts one line
 * per object into a sorted set, so map order plays no part. The fixture supplies two machines that
 * share one set of factories, which must be attached before anything is loaded. Further tests feed
 * in hand-written, damaged, self-containing and pseudo-random input and look for lines that must
 * or must not be in the dump.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "StateMachineTestSupport.h"
#include "kcore/statemachine/ChunkReader.h"
#include "kcore/file/File.h"
#include "kcore/statemachine/StateMachineRepresentation.h"

using namespace smtest;
using KCORE::Choice;
using KCORE::StateBase;
using KCORE::StateMachine;
using KCORE::Transition;

namespace {

// A small flow of its own, in both forms: the reader is tested here, the
// game's flow by the game's tests.
constexpr const char* kFlowFixtureDir = KLIB_TEST_DATA_DIR "/../tests/kcore/statemachine/flowfixture/";

// Binary mode keeps the line ends as they are on disk, which matters to a reader that is tested on
// both LF and CRLF. A file that can't be opened gives an empty string here, not an error.
std::string ReadText(const char* name) {
  std::ifstream in(std::string(kFlowFixtureDir) + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The order of the output follows the names asked for, not the order in which the values were set,
// so both readers can yield the same text. Names without a value are left out, while an empty
// value still shows as "Name=".
std::string Tagged(const KCORE::TaggedValues& values, std::initializer_list<const char*> names) {
  std::string out;
  for (const char* n : names) {
    KCORE::String raw;
    if (values.GetRaw(n, &raw)) out += std::string(" ") + n + "=" + raw.c_str();
  }
  return out;
}

// Gives "Source.Name" without the path of enclosing machines, so a transition of C.Enter shows as
// "Enter.first". A transition without a source, as those of choices are, shows "?" for its owner.
std::string Where(Transition* t) {
  if (!t) return "-";
  std::string owner = t->GetSource() ? t->GetSource()->GetName().c_str() : "?";
  return owner + "." + t->GetName().c_str();
}

// The owner comes in with its full path, but the target shows its bare name: "C.Enter:first ->
// Last". Since the lines go into a set, two transitions that read the same count once.
void DumpTransitions(std::set<std::string>& out, const std::string& owner, KCORE::HashMap<Transition*>& map) {
  for (auto& node : map) {
    Transition* t = node.value;
    auto* rec = dynamic_cast<RecTransition*>(t);
    // Optional parts follow in a fixed order: choice, link, tagged values, files. A transition
    // without a target that leads to a choice reads "InitialLoading:Loaded -> - ?DevCheck
    // Delay=250".
    std::string line = owner + ":" + t->GetName().c_str() + " -> " +
                       (t->GetTarget() ? t->GetTarget()->GetName().c_str() : "-");
    if (t->GetChoice()) line += std::string(" ?") + t->GetChoice()->GetName().c_str();
    if (t->GetLinkedTransition()) line += " => " + Where(t->GetLinkedTransition());
    if (rec) {
      line += Tagged(rec->tagged, {"Delay"});
      for (const auto& f : rec->files) line += " file:" + f;
    }
    out.insert(line);
  }
}

// Every state, choice and transition of a machine and its sub-machines as text.
void Dump(std::set<std::string>& out, StateMachine& m, const std::string& prefix) {
  // The prefix is empty at the root and grows by one "Name." per level, which keeps equal state
  // names in different sub-machines apart.
  for (auto& node : m.GetStates()) {
    StateBase* s = node.value;
    const std::string path = prefix + s->GetName().c_str();
    RecState* rec = Rec(s);
    std::string line = "state " + path + (s->IsInitialState() ? " initial" : "") + (s->IsFinalState() ? " final" : "");
    // Only recording states carry a class name, tagged values and files. Another kind of state
    // gives a line without " class=", so expected lines that end in "class=" also check that the
    // factory made the state.
    if (rec) {
      line += " class=" + rec->className + Tagged(rec->tagged, {"RequiredPrivileges"});
      for (const auto& f : rec->files) line += " file:" + f;
    }
    out.insert(line);
    DumpTransitions(out, path, s->GetTransitions());
    // With prefix "" and state Menus, the sub-machine is dumped under "Menus.", which yields
    // "state Menus.MenuExit final class=". The recursion has no depth limit of its own and ends
    // only because the machines nest finitely.
    if (StateMachine* sub = s->GetSubMachine(0)) Dump(out, *sub, path + ".");
  }
  for (auto& node : m.GetChoices()) {
    // The machine makes its own static choices; the rest come from the factory.
    Choice* choice = node.value;
    auto* c = dynamic_cast<TagChoice*>(choice);
    // The cast fails for choices that are not TagChoice, and these are marked " static" in place
    // of a class and condition.
    out.insert("choice " + prefix + choice->GetName().c_str() +
               (c ? " class=" + c->className + Tagged(c->tagged, {"Conditional"}) : std::string(" static")));
    DumpTransitions(out, prefix + choice->GetName().c_str(), choice->GetTransitions());
  }
}

// Both machines are empty but attached when a test starts, so a test may fill either from either
// format. Several tests put chunk text into the machine named xml just to have a second one to
// compare with.
class GameFlowFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flow names classes such as InitialLoadingState that the tests don't define. Without this
    // call the factories would have to know each of them before a load could create its states.
    f.AcceptAnyClass();
    for (StateMachine* m : {&bsm, &xml}) f.Attach(*m);
    Log().clear();
  }
  std::set<std::string> DumpOf(StateMachine& m) {
    std::set<std::string> out;
    Dump(out, m, "");
    return out;
  }
  // The size goes along with the pointer, so the reader gets the exact extent of the text and can
  // be handed one that stops in mid-chunk.
  bool LoadChunks(StateMachine& m, const std::string& text) {
    return StateMachine::LoadFromChunkText(&m, text.data(), text.size());
  }

  // Declared before the machines, and so destroyed after them: an attached machine holds pointers
  // into the factories.
  Factories f;
  StateMachine bsm;
  StateMachine xml;
  KENGINE::FrameRecord frame{};
};

// Equality alone would also hold if both readers dropped the same object. The twelve listed lines
// and the total of 24 pin down what was really built.
TEST_F(GameFlowFileTest, ChunkFileAndXmlModelBuildEqualMachines) {
  ASSERT_TRUE(LoadChunks(bsm, ReadText("gameflow.bsm")));
  ASSERT_TRUE(StateMachine::LoadFromXmlText(&xml, ReadText("gameflow.xml").c_str()));
  const auto fromChunks = DumpOf(bsm);
  EXPECT_EQ(fromChunks, DumpOf(xml));

  const std::set<std::string> expected = {
      "state Initial initial class=",
      "state InitialLoading class=InitialLoadingState RequiredPrivileges=0 file:data/gameflow/loading.lua",
      "state Menus class=MenuLoadingState",
      "state Menus.MenuExit final class=",
      "Initial:Initial -> InitialLoading",
      "InitialLoading:Loaded -> - ?DevCheck Delay=250",
      "choice DevCheck class=IfChoice Conditional=1 > 2",
      "DevCheck:True -> DevMenu",
      "TitleScreen:Start -> Menus => MenuStart.Begin",
      "Menus.MainMenu:Back -> MenuExit => Menus.Quit",
      "Menus.Garage:Done -> MainMenu",
      "Menus:Quit -> Deinit",
  };
  for (const auto& line : expected) EXPECT_TRUE(fromChunks.count(line)) << line;
  // 11 states, 1 choice, 12 transitions.
  EXPECT_EQ(fromChunks.size(), 24u);
}

TEST_F(GameFlowFileTest, SampleFlowRunsFromInitialToEnd) {
  ASSERT_TRUE(LoadChunks(bsm, ReadText("gameflow.bsm")));
  // The TagChoice takes the transition named by its "Pick" value. Loaded has no target of its own,
  // so "False" here is what leads from InitialLoading to TitleScreen.
  static_cast<TagChoice*>(bsm.FindChoice("DevCheck"))->tagged.Set("Pick", "False");
  bsm.QueueTransition(bsm.FindState("Initial")->FindTransition("Initial"));
  bsm.Update(frame);
  EXPECT_EQ(bsm.GetCurrent(), bsm.FindState("InitialLoading"));
  bsm.GetCurrent()->FireNamedTransition("Loaded");
  bsm.Update(frame);
  EXPECT_EQ(bsm.GetCurrent(), bsm.FindState("TitleScreen"));
  bsm.GetCurrent()->FireNamedTransition("Start");
  bsm.Update(frame);
  // Asserted, not just expected, because the next line reaches through the current state into its
  // sub-machine.
  ASSERT_EQ(bsm.GetCurrent(), bsm.FindState("Menus"));
  // Start is linked to MenuStart.Begin, so one Update enters Menus and also brings its inner
  // machine to MainMenu.
  EXPECT_EQ(bsm.GetCurrent()->GetSubMachine(0)->GetCurrent(), bsm.FindObject("Menus.MainMenu"));
  bsm.FindObject("Menus.MainMenu")->FireNamedTransition("Back");
  // Back leads to the inner MenuExit and is linked to Menus.Quit, so this single Update leaves the
  // whole sub-machine and arrives in Deinit.
  bsm.Update(frame);
  EXPECT_EQ(bsm.GetCurrent(), bsm.FindState("Deinit"));
  bsm.GetCurrent()->FireNamedTransition("Finish");
  bsm.Update(frame);
  EXPECT_EQ(bsm.GetCurrent(), nullptr);
}

// Lookup doesn't know "State\r" as a keyword, so the carriage return has to be gone before a line
// is looked up. Equal dumps show that names and values lose it too.
TEST_F(GameFlowFileTest, CrLfFileReadsLikeLf) {
  std::string text = ReadText("gameflow.bsm");
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_TRUE(LoadChunks(bsm, text));
  ASSERT_TRUE(LoadChunks(xml, crlf));
  EXPECT_EQ(DumpOf(bsm), DumpOf(xml));
}

TEST_F(GameFlowFileTest, FilesAreReadFromDisk) {
  const std::string dir = kFlowFixtureDir;
  ASSERT_TRUE(StateMachine::LoadFromChunkFile(&bsm, (dir + "gameflow.bsm").c_str()));
  ASSERT_TRUE(StateMachine::LoadFromXml(&xml, (dir + "gameflow.xml").c_str()));
  EXPECT_EQ(DumpOf(bsm), DumpOf(xml));
  // A separate machine keeps the failed load away from the two that were just compared.
  StateMachine missing;
  f.Attach(missing);
  EXPECT_FALSE(StateMachine::LoadFromChunkFile(&missing, (dir + "absent.bsm").c_str()));
}

// Chunk texts: each case builds a machine and checks its dump for lines
// that must and must not be there.
struct ChunkCase {
  const char* what;
  const char* text;
  // Lines the dump must contain. An empty set has a meaning of its own: the machine must then have
  // no states.
  std::set<std::string> present;
  std::set<std::string> absent;
};

// Tabs give the nesting level of a chunk, so "State\n\tA\n\tDefaultClass" is a State chunk with a
// name and a class chunk one level down. The cases fix what happens to chunks that come too early,
// stand at the wrong level or name something that doesn't exist; the load itself still succeeds in
// each of them.
TEST_F(GameFlowFileTest, ChunkReaderCases) {
  const ChunkCase cases[] = {
      {"an empty line ends the file", "State\n\tA\n\tDefaultClass\n\nState\n\tB\n\tDefaultClass\n",
       {"state A class="}, {"state B class="}},
      {"a tagged value before the class is lost",
       "State\n\tA\n\tTaggedValue\n\t\tRequiredPrivileges\n\t\t1\n\tClass\n\t\tX\n"
       "State\n\tB\n\tClass\n\t\tX\n\tTaggedValue\n\t\tRequiredPrivileges\n\t\t2\n",
       {"state A class=X", "state B class=X RequiredPrivileges=2"}, {}},
      {"a transition needs a class chunk",
       "State\n\tA\n\tDefaultClass\n\tTransition\n\t\tnone\n\t\tState\n\t\t\tA\n"
       "\tTransition\n\t\tnamed\n\t\tClass\n\t\t\tTransition\n\t\tState\n\t\t\tA\n",
       {"A:named -> A"}, {"A:none -> A"}},
      {"transition tagged values reach it wherever they stand",
       "State\n\tA\n\tDefaultClass\n\tTransition\n\t\tt\n\t\tTaggedValue\n\t\t\tDelay\n\t\t\t5\n"
       "\t\tFileReference\n\t\t\tx.lua\n\t\tDefaultClass\n",
       {"A:t -> - Delay=5 file:x.lua"}, {}},
      {"a transition at the root is dropped", "Transition\n\tt\n\tDefaultClass\nState\n\tA\n\tDefaultClass\n",
       {"state A class="}, {"A:t -> -"}},
      {"a default-class state inside a transition is created",
       "State\n\tA\n\tDefaultClass\n\tTransition\n\t\tt\n\t\tDefaultClass\n\t\tState\n\t\t\tNew\n\t\t\tDefaultClass\n",
       {"state New class=", "A:t -> New"}, {}},
      {"a submachine state's transitions target the outer machine",
       "State\n\tOut\n\tDefaultClass\nSubMachineState\n\tC\n\tDefaultClass\n\tState\n\t\tIn\n\t\tDefaultClass\n"
       "\tTransition\n\t\tleave\n\t\tDefaultClass\n\t\tState\n\t\t\tOut\n",
       {"state C.In class=", "C:leave -> Out"}, {"state In class="}},
      {"a choice outside a transition is passed over", "Choice\n\tK\n\tClass\n\t\tTagChoice\n", {}, {}},
      {"unknown keywords are passed over, chunks inside them read at their level",
       "Bogus\n\tState\n\t\tZ\n\t\tDefaultClass\nState\n\tA\n\tDefaultClass\n\tMore\n\t\tState\n",
       {"state A class=", "state Z class="}, {"state  class="}},
      {"a truncated file builds what it has", "State\n\tA\n\tClass", {"state A class="}, {}},
      {"links to absent names link nothing",
       "State\n\tA\n\tDefaultClass\nLinkEntryPoint\n\tA\n\tnone\n\tX\nLinkEntryPointChoice\n\tK\n\tt\n\tX\n"
       "LinkExitPoint\n\tt\n\tX\n",
       {"state A class="}, {}},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine per case, since a later chunk that names an existing state would pick that
    // one up: nearly every case has a state A.
    StateMachine m;
    f.Attach(m);
    ASSERT_TRUE(LoadChunks(m, c.text));
    const auto dump = DumpOf(m);
    for (const auto& line : c.present) EXPECT_TRUE(dump.count(line)) << line;
    for (const auto& line : c.absent) EXPECT_FALSE(dump.count(line)) << line;
    // Without this check a case with both sets empty, like the choice outside a transition, would
    // verify only that the load succeeds.
    if (c.present.empty()) {
      EXPECT_TRUE(m.GetStates().IsEmpty());
    }
  }
}

// K:in leads to C and is linked to the first transition of the inner state Enter. That one targets
// Last, so the exit link joins it to C.out. The link chunks come at the end because they refer by
// name to transitions that must exist by then.
TEST_F(GameFlowFileTest, ChoiceLinkChunks) {
  // States are declared first, then joined by chunks that name them without a class.
  const char* text =
      "SubMachineState\n\tC\n\tDefaultClass\n\tState\n\t\tEnter\n\t\tDefaultClass\n"
      "\tState\n\t\tLast\n\t\tDefaultClass\n"
      "State\n\tA\n\tDefaultClass\n"
      "State\n\tA\n\tTransition\n\t\tgo\n\t\tDefaultClass\n\t\tChoice\n\t\t\tK\n"
      "\t\t\tClass\n\t\t\t\tTagChoice\n\t\t\tTransition\n\t\t\t\tin\n\t\t\t\tDefaultClass\n"
      "\t\t\t\tState\n\t\t\t\t\tC\n"
      "State\n\tC\n\tState\n\t\tEnter\n"
      "\t\tTransition\n\t\t\tfirst\n\t\t\tDefaultClass\n\t\t\tState\n\t\t\t\tLast\n"
      "\tTransition\n\t\tout\n\t\tDefaultClass\n\t\tState\n\t\t\tA\n"
      "LinkEntryPointChoice\n\tK\n\tin\n\tEnter\n\tLinkExitPointChoice\n\t\tK\n\t\tout\n\t\tLast\n";
  StateMachine& m = bsm;
  ASSERT_TRUE(LoadChunks(m, text));
  const auto dump = DumpOf(m);
  EXPECT_TRUE(dump.count("K:in -> C => Enter.first")) << ::testing::PrintToString(dump);
  EXPECT_TRUE(dump.count("C.Enter:first -> Last => C.out")) << ::testing::PrintToString(dump);
}

TEST(ChunkReaderLines, IntegersAndKeywords) {
  const char text[] = "12\n\t-7\n";
  KCORE::File file;
  // One less than the array size, so the terminating zero of the literal is not part of the file.
  ASSERT_TRUE(file.OpenMemory(text, sizeof text - 1, KCORE::FileFlags::Read));
  KCORE::ChunkReaderAscii reader(nullptr, &file);
  EXPECT_EQ(reader.ReadInt(), 12);
  // The second number stands one tab deep, so a chunk is pushed before it is read. The first was
  // read at the root level.
  reader.PushChunk(KCORE::kChunkVersion);
  EXPECT_EQ(reader.ReadInt(), -7);
  KCORE::String line;
  EXPECT_FALSE(reader.ReadLine(line));
  // Looking up the keyword of each id must give back that id, which also fails if two ids share
  // one keyword. The lookup is exact: a different case or a trailing carriage return makes the
  // keyword unknown.
  for (int id = 0; id < KCORE::kChunkCount; ++id) {
    EXPECT_EQ(reader.Lookup(KCORE::ChunkHandlerAsciiCommon::Keyword(id)), id);
  }
  EXPECT_EQ(reader.Lookup("State\r"), KCORE::kChunkUnknown);
  EXPECT_EQ(reader.Lookup("state"), KCORE::kChunkUnknown);
}

TEST_F(GameFlowFileTest, DeeplyNestedXmlModelsAreRefusedBeforeParsing) {
  // Deep enough to overflow the reader's stack, and slow with the square of
  // the depth before it did.
  std::string nested = "<Models>";
  // Each round opens two elements, a Model and its ChildModels, so this reaches about 100,000
  // levels.
  for (int k = 0; k < 50000; ++k) nested += "<Model modelType=\"ModelRelationshipContainer\"><ChildModels>";
  nested += "</Models>";
  EXPECT_FALSE(StateMachine::LoadFromXmlText(&xml, nested.c_str()));
  // The refusal leaves the machine without states, so the same machine can take the valid model
  // below.
  EXPECT_TRUE(xml.GetStates().IsEmpty());
  // Nesting within the limit still reads.
  std::string nestedOk = "<Models>";
  // Forty rounds make 80 nested elements below Models, which is still accepted. The containers add
  // no level to the machine: S is found at its root.
  for (int k = 0; k < 40; ++k) nestedOk += "<Model modelType=\"ModelRelationshipContainer\"><ChildModels>";
  nestedOk += "<Model modelType=\"State2\" id=\"s\" name=\"S\"/>";
  for (int k = 0; k < 40; ++k) nestedOk += "</ChildModels></Model>";
  nestedOk += "</Models>";
  EXPECT_TRUE(StateMachine::LoadFromXmlText(&xml, nestedOk.c_str()));
  EXPECT_NE(xml.FindState("S"), nullptr);
}

// The first three texts are cut off, have the wrong root element, or are empty. Each must be
// refused without leaving a state behind.
TEST_F(GameFlowFileTest, XmlModelCases) {
  EXPECT_FALSE(StateMachine::LoadFromXmlText(&xml, "<Models><Model"));
  EXPECT_FALSE(StateMachine::LoadFromXmlText(&xml, "<Other/>"));
  EXPECT_FALSE(StateMachine::LoadFromXmlText(&xml, ""));
  EXPECT_TRUE(xml.GetStates().IsEmpty());

  // Unknown ids drop their transition; an exit point without a state of its
  // name links every transition without a target; missing attributes are empty.
  const char* text = R"(<Models>
    <Model modelType="State2" id="a" name="A"/>
    <Model modelType="Unknown" id="u" name="U"/>
    <Model modelType="SubmachineState2" id="c" name="C">
      <ModelProperties><ModelRefProperty name="submachine"><ModelRef id="sm"/></ModelRefProperty></ModelProperties>
      <ChildModels><Model modelType="ExitPoint" id="x" name="Leave"/></ChildModels>
    </Model>
    <Model modelType="Transition2" id="t1" name="lost">
      <ModelProperties><ModelRefProperty name="from"><ModelRef id="a"/></ModelRefProperty>
      <ModelRefProperty name="to"><ModelRef id="nowhere"/></ModelRefProperty></ModelProperties>
    </Model>
    <Model modelType="Transition2" id="t2" name="out">
      <ModelProperties><ModelRefProperty name="from"><ModelRef id="x"/></ModelRefProperty>
      <ModelRefProperty name="to"><ModelRef id="a"/></ModelRefProperty></ModelProperties>
    </Model>
    <Model modelType="StateMachine" id="sm">
      <ChildModels>
        <Model modelType="State2" id="i" name="Inner"/>
        <Model modelType="State2" id="j"/>
        <Model modelType="Transition2" id="t3" name="toExit">
          <ModelProperties><ModelRefProperty name="from"><ModelRef id="i"/></ModelRefProperty>
          <ModelRefProperty name="to"><ModelRef id="x"/></ModelRefProperty></ModelProperties>
        </Model>
        <Model modelType="Transition2" id="t4" name="toJ">
          <ModelProperties><ModelRefProperty name="from"><ModelRef id="i"/></ModelRefProperty>
          <ModelRefProperty name="to"><ModelRef id="j"/></ModelRefProperty></ModelProperties>
        </Model>
      </ChildModels>
    </Model>
  </Models>)";
  KCORE::StateMachineRepresentation rep;
  // Parsing and building are called separately here, so that the models can be looked up by id
  // before a machine is made. A model of an unknown type leaves no entry under its id.
  ASSERT_TRUE(rep.Parse(text));
  EXPECT_EQ(rep.Find("u"), nullptr);
  EXPECT_EQ(rep.Find("sm")->GetKind(), KCORE::StateMachineRepresentation::kStateMachine);
  rep.Build(&xml);
  const auto dump = DumpOf(xml);
  // toExit leads to the exit point Leave, but the inner machine has no state of that name. It
  // therefore stays without a target and is linked to C.out, the transition that starts at the
  // exit point.
  EXPECT_TRUE(dump.count("C.Inner:toExit -> - => C.out")) << ::testing::PrintToString(dump);
  // The nameless state j is numbered by the states already in its map. Inner came first, so it
  // becomes Unknown[1].
  EXPECT_EQ(dump.count("state C.Unknown[1] class="), 1u) << ::testing::PrintToString(dump);
  // The transition's source is the exit point x, a child of C, and it ends up as a transition of C
  // itself.
  EXPECT_TRUE(dump.count("C:out -> A"));
  EXPECT_FALSE(dump.count("A:lost -> -"));
}

// Expanding a model inside itself would not end. B gets the loop with C in it, but C's own
// sub-machine, the same loop again, is left empty, as is A's, which refers to the root.
TEST_F(GameFlowFileTest, SubMachinesThatContainThemselvesStop) {
  // Two submachine states whose sub-machine is the model's own root, and a
  // sub-machine that holds a state of itself.
  const char* text = R"(<Models>
    <Model modelType="SubmachineState2" id="a" name="A">
      <ModelProperties><ModelRefProperty name="submachine"><ModelRef id="ROOT"/></ModelRefProperty></ModelProperties>
    </Model>
    <Model modelType="SubmachineState2" id="b" name="B">
      <ModelProperties><ModelRefProperty name="submachine"><ModelRef id="loop"/></ModelRefProperty></ModelProperties>
    </Model>
    <Model modelType="StateMachine" id="loop">
      <ChildModels>
        <Model modelType="SubmachineState2" id="c" name="C">
          <ModelProperties><ModelRefProperty name="submachine"><ModelRef id="loop"/></ModelRefProperty></ModelProperties>
        </Model>
      </ChildModels>
    </Model>
  </Models>)";
  ASSERT_TRUE(StateMachine::LoadFromXmlText(&xml, text));
  const auto dump = DumpOf(xml);
  EXPECT_TRUE(dump.count("state A class="));
  EXPECT_TRUE(dump.count("state B.C class="));
  EXPECT_TRUE(xml.FindState("A")->GetSubMachine(0)->GetStates().IsEmpty());
  EXPECT_TRUE(xml.FindObject("B.C")->GetSubMachine(0)->GetStates().IsEmpty());
}

// Texts pieced together from keywords, names, tabs and line ends in random
// order: the reader must build whatever they describe without failing.
TEST_F(GameFlowFileTest, ArbitraryChunkTextsAreReadSafely) {
  const char* pieces[] = {"State", "InitialState", "FinalState", "SubMachineState", "Class", "DefaultClass",
                          "Transition", "Choice", "TaggedValue", "FileReference", "LinkEntryPoint",
                          "LinkEntryPointChoice", "LinkExitPointChoice", "LinkExitPoint", "StateMachine",
                          "Version", "A", "B", "TagChoice", "StaticChoice", "", "\r"};
  // The fixed seed makes the same 200 texts on every run, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // Gives 0 to n - 1. The low bits of such a generator repeat after short periods, so the lowest
    // eight are dropped. The first call turns the seed into 87628868, shifted 342300, and modulo
    // 60 that is 0, so the first text has one line.
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int lines = 1 + static_cast<int>(next(60));
    for (int i = 0; i < lines; ++i) {
      // Zero to five tabs, whatever the line before had, so levels are skipped and chunks end at
      // arbitrary points.
      text += std::string(next(6), '\t');
      text += pieces[next(sizeof pieces / sizeof pieces[0])];
      text += next(8) == 0 ? "\r\n" : "\n";
    }
    StateMachine m;
    f.Attach(m);
    ASSERT_TRUE(LoadChunks(m, text)) << text;
    // The result is not used. The walk itself is the test, as it follows the targets, choices,
    // links and sub-machines of whatever was built.
    DumpOf(m);
  }
}

}  // namespace
