// The sound engine's file access: paths of banks and media by id and by
// name, open modes, and blocking reads through the engine's file class.

#include <gtest/gtest.h>

#include "kaudio/AudioTestSupport.h"
#include "kaudio/io/MultiIODeviceDispatcher.h"

namespace {

using namespace AUDIOTEST;
using KAUDIO::MultiIODeviceDispatcher;

// A stream manager and a dispatcher on it, with a blocking device, a base path and a language
// already set. The dispatcher keeps to the declared order: it is built on streams, so streams must
// come first and is destroyed last.
struct DispatcherFixture {
  StreamManager streams;
  MultiIODeviceDispatcher dispatcher{streams};
  DispatcherFixture(const char* base = "Data/Sound/SoundEvents\\") {
    EXPECT_EQ(dispatcher.AddDevice(DeviceSettings{}), Result::Success);
    dispatcher.SetBasePath(base);
    streams.SetCurrentLanguage("English(US)");
  }
};

TEST(MultiIODeviceDispatcher, PathsById) {
  // The longest id needs ten digits plus .bnk, 14 characters: 245 + 14 = 259 still fits under 260,
  // while 246 + 14 = 260 does not. The failing case uses id 1, whose path would be only 251
  // characters, so room is demanded for the longest id, whatever the actual one.
  const std::string longBase(246, 'd');  // fewer than 15 characters left
  struct Case {
    const char* name;
    std::string base;
    uint32_t id;
    FileFlags flags;
    Result result;
    std::string path;
  };
  FileFlags bank;
  FileFlags language;
  language.languageSpecific = true;
  FileFlags media;
  media.codecId = kCodecMedia;
  FileFlags company1;
  company1.companyId = 1;
  FileFlags company2;
  company2.companyId = 2;
  const Case cases[] = {
      {"bank", "Data/Sound/SoundEvents\\", 1234, bank, Result::Success, "Data/Sound/SoundEvents\\1234.bnk"},
      {"language folder", "Data/Sound/SoundEvents\\", 1234, language, Result::Success,
       "Data/Sound/SoundEvents\\English(US)\\1234.bnk"},
      {"media", "Data/Sound/SoundEvents\\", 1234, media, Result::Success, "Data/Sound/SoundEvents\\1234.wem"},
      {"ten digits", "Data/Sound/SoundEvents\\", 4294967295u, bank, Result::Success,
       "Data/Sound/SoundEvents\\4294967295.bnk"},
      {"ten digits at the limit", std::string(245, 'd'), 4294967295u, bank, Result::Success,
       std::string(245, 'd') + "4294967295.bnk"},
      {"260 characters", longBase, 1, bank, Result::Fail, ""},
      {"company 1", "b\\", 7, company1, Result::Success, "b\\7.bnk"},
      {"company 2", "b\\", 7, company2, Result::Fail, ""},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each row, so no base path carries over from the row before.
    DispatcherFixture f(c.base.c_str());
    std::string path;
    EXPECT_EQ(f.dispatcher.GetFullFilePathById(c.id, &c.flags, &path), c.result) << c.name;
    // The path is checked on success only; a failed call promises nothing about its contents here.
    if (c.result == Result::Success) {
      EXPECT_EQ(path, c.path) << c.name;
      EXPECT_LT(path.size(), KAUDIO::kMaxAudioPath) << c.name;
    }
  }
}

TEST(MultiIODeviceDispatcher, PathsByNameAndOpenModes) {
  DispatcherFixture f;
  FileFlags bank;
  std::string path;
  ASSERT_EQ(f.dispatcher.GetFullFilePathByName("Init.bnk", &bank, &path), Result::Success);
  EXPECT_EQ(path, "Data/Sound/SoundEvents\\Init.bnk");
  // Two different refusals: a name of 260 characters is too long by itself and is an invalid
  // parameter, while one of 250 fails only once the 23 characters of the base path are added, 273
  // in all.
  std::string name260(260, 'n');
  EXPECT_EQ(f.dispatcher.GetFullFilePathByName(name260.c_str(), &bank, &path), Result::InvalidParameter);
  std::string name250(250, 'n');
  EXPECT_EQ(f.dispatcher.GetFullFilePathByName(name250.c_str(), &bank, &path), Result::Fail)
      << "with the base path it reaches 260";

  FileDescriptor file;
  EXPECT_EQ(f.dispatcher.OpenFile(static_cast<OpenMode>(4), "x", file), Result::InvalidParameter);
  EXPECT_EQ(f.dispatcher.OpenFile(OpenMode::Read, "/nonexistent/kaudio.bnk", file), Result::Fail);
}

TEST(MultiIODeviceDispatcher, ReadsWholeTransfersOnlyAndClosesOnce) {
  AudioTempFolder folder;
  folder.Write("1234.bnk", std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  // The base path is joined to the file name as it stands, so it has to bring its own separator.
  DispatcherFixture f((folder.Path() + "/").c_str());
  EXPECT_EQ(f.streams.GetFileLocationResolver(), &f.dispatcher);
  FileFlags bank;
  FileDescriptor file;
  // Starts as false, so the true expected below must have been set by Open.
  bool sync = false;
  ASSERT_EQ(f.dispatcher.Open(1234u, OpenMode::Read, &bank, sync, file), Result::Success);
  EXPECT_TRUE(sync);
  EXPECT_EQ(file.size, 8u);
  EXPECT_EQ(file.deviceId, f.dispatcher.GetDeviceId());
  uint8_t buffer[8] = {};
  // Offset 6 in the bytes 1 to 8 gives 7 and 8; offset 2 gives 3 and 4. Four bytes from offset 6
  // would end at 10, past the size of 8, and fail as a whole instead of returning the two that
  // exist.
  EXPECT_EQ(f.dispatcher.Read(file, 6, buffer, 2), Result::Success);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(f.dispatcher.Read(file, 2, buffer, 2), Result::Success) << "transfers in any order";
  EXPECT_EQ(buffer[1], 4);
  EXPECT_EQ(f.dispatcher.Read(file, 6, buffer, 4), Result::Fail) << "past the end";
  EXPECT_EQ(f.dispatcher.Close(file), Result::Success);
  EXPECT_EQ(f.dispatcher.Close(file), Result::Fail) << "not open any more";
  // This descriptor was never opened; its non-zero customParamSize alone makes Close succeed,
  // where the closed file above fails.
  FileDescriptor packaged;
  packaged.customParamSize = 16;
  EXPECT_EQ(f.dispatcher.Close(packaged), Result::Success) << "inside a package: nothing to close";
}

TEST(MultiIODeviceDispatcher, OnlyBlockingDevicesAndTheResolverGoesWithIt) {
  StreamManager streams;
  {
    MultiIODeviceDispatcher dispatcher(streams);
    DeviceSettings deferred;
    deferred.scheduler = SchedulerKind::DeferredLinedUp;
    EXPECT_EQ(dispatcher.AddDevice(deferred), Result::Fail);
    // The refused device does not undo the registration: the dispatcher is the resolver from its
    // construction until its destructor runs at the end of this block.
    EXPECT_EQ(streams.GetFileLocationResolver(), &dispatcher);
  }
  EXPECT_EQ(streams.GetFileLocationResolver(), nullptr);
}

}  // namespace
