// libFuzzer target: another machine's lockstep frame records (values, calls,
// calls and values in an encoding of their own) through the loop-back link's
// peer reader, as a network race applies them. The client registers one
// car's values and calls under each of four routes: taken onto the other
// car (Car0 -> Car1), refused (Car1), routed where the server has no block
// (Car2 -> Car3), and routed onto blocks of other types (Misc -> Car1). The
// first byte: bit 0 clears and registers everything again first (another
// generation), bit 1 lays the rest over a frame of valid records of every
// kind. Every record is applied or dropped; nothing reaches a block no route
// names, and a read past the bits received aborts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kcore/debug/Fatal.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPool.h"
#include "kcore/serializer/SerializerContext.h"
#include "kengine/engine/GameClient.h"
#include "kengine/engine/GameServer.h"
#include "kengine/lockstep/LockStepSerializers.h"
#include "kengine/sync/LockStepProtocol.h"
#include "kengine/sync/LoopbackLink.h"

namespace {

using KENGINE::LockStepBitStream;
using KENGINE::LockStepSerializer;

bool PeerFrameFuzzAbortOnFatal(const char*, int, const char*) { std::abort(); }

// A server function's handler: counts its calls; an odd first argument calls
// the client's function of the same name back (a call crossing again while
// it is delivered).
struct PeerFrameFuzzHandler {
  KCORE::PropertyFunctionHandle* callBack = nullptr;
  int calls = 0;
  void Hit(const KCORE::PropertyFunctionValue& v) {
    ++calls;
    if (callBack && callBack->GetBlock() && (v.arguments[0] & 1)) callBack->GetBlock()->Set(v.arguments[0] + 1);
  }
};

// One car's registered blocks on one side.
struct PeerFrameFuzzCar {
  std::vector<KCORE::PropertyBlockBase*> held;
  KCORE::PropertyFunctionHandle go, steer;
  PeerFrameFuzzHandler onGo, onSteer;

  void Make(KCORE::PropertyPool& pool, const std::string& at, bool handlers) {
    held.push_back(pool.Create<int>((at + ".Speed").c_str(), 0));
    held.push_back(pool.Create<float>((at + ".Throttle").c_str(), 0.f));
    held.push_back(pool.Create<KCORE::String>((at + ".Name").c_str(), KCORE::String()));
    held.push_back(pool.CreateArray<float>((at + ".Levels").c_str(), KCORE::Array<float>{1, 2}));
    static const uint8_t kSteerTypes[2] = {2, 7};  // int, float
    go.Bind((at + ".Go").c_str(),
            handlers ? KCORE::PropertyDelegate::Make<PeerFrameFuzzHandler, &PeerFrameFuzzHandler::Hit>(&onGo)
                     : KCORE::PropertyDelegate());
    steer.Bind((at + ".Steer").c_str(),
               handlers ? KCORE::PropertyDelegate::Make<PeerFrameFuzzHandler, &PeerFrameFuzzHandler::Hit>(&onSteer)
                        : KCORE::PropertyDelegate(),
               kSteerTypes, 2);
  }
  ~PeerFrameFuzzCar() {
    for (KCORE::PropertyBlockBase* block : held) {
      if (block) block->Release();
    }
  }
};

// The client's registrations: values (throttle in an encoding of its own),
// a call, and a call with an encoding of its own.
void PeerFrameFuzzRegister(KENGINE::GameClient& client, PeerFrameFuzzCar& car) {
  std::unique_ptr<LockStepSerializer> range(KENGINE::CreateLockStepSerializer("FloatRange"));
  client.SendProperty(car.held[0], nullptr);
  client.SendProperty(car.held[1], range.get());
  client.SendProperty(car.held[2], nullptr);
  client.SendProperty(car.held[3], nullptr);
  KCORE::PropertySerializerBase* none[KCORE::PropertyFunctionValue::kMaxArguments] = {};
  client.SendFunction(&car.go, none);
  std::unique_ptr<LockStepSerializer> intRange(KENGINE::CreateLockStepSerializer("IntRange"));
  std::unique_ptr<LockStepSerializer> floatRange(KENGINE::CreateLockStepSerializer("FloatRange"));
  KCORE::PropertySerializerBase* own[KCORE::PropertyFunctionValue::kMaxArguments] = {intRange.get(),
                                                                                     floatRange.get()};
  client.SendFunction(&car.steer, own);
}

// A frame holding one valid record of each registration, as a peer's link
// writes them: the value records (tag 1, or tag 3 with the encoding's
// length), the calls (tag 2, or tag 3 with the call's own encoding).
std::vector<uint8_t> PeerFrameFuzzSample(KENGINE::GameClient& client) {
  const KENGINE::ReplicationContext& sent = client.GetWritingContext();
  std::unique_ptr<LockStepSerializer> coding(KENGINE::CreateLockStepSerializer("Default"));
  LockStepBitStream frame, scratch;
  for (std::size_t i = 0; i < sent.Size(); ++i) {
    KCORE::PropertyBlockBase* block = sent.GetBlock(i);
    auto* own = static_cast<LockStepSerializer*>(sent.GetSerializer(i));
    scratch.Clear();
    KCORE::WriteBlockValue(own ? *own : *coding, *block, scratch);
    const bool call = block->GetType() == KCORE::PROPERTY_FUNCTION;
    frame.WriteBits(own ? 3 : (call ? 2 : 1), 2);
    frame.WriteBits(sent.GetGeneration() & 0xFF, 8);
    frame.WriteBits(uint32_t(i), 16);
    if (call && !own) {
      for (int a = 0; a < KCORE::PropertyFunctionValue::kMaxArguments; ++a) frame.WriteBits(uint32_t(a * 3 + 1), 32);
      continue;
    }
    frame.WriteBits(block->GetType(), 5);
    frame.WriteBits(block->IsArray() ? 1 : 0, 1);
    if (own) frame.WriteBits(scratch.GetWritePosition(), 16);
    for (uint32_t left = scratch.GetWritePosition(); left > 0;) {
      const uint32_t n = left < 32 ? left : 32;
      frame.WriteBits(scratch.ReadBits(n), n);
      left -= n;
    }
  }
  std::vector<uint8_t> bytes;
  for (uint32_t at = 0; at < frame.GetWritePosition(); at += 8) {
    const uint32_t n = frame.GetWritePosition() - at < 8 ? frame.GetWritePosition() - at : 8;
    bytes.push_back(uint8_t(frame.PeekBitsAt(at, n) << (8 - n)));
  }
  return bytes;
}

// The route of a network race between Car0 and Car1, and three others.
bool PeerFrameFuzzRoute(const KCORE::PropertyPath& clientPath, KCORE::PropertyPath* routed) {
  const std::string path = clientPath.ToString().c_str();
  auto swap = [&](const char* from, const char* to) {
    if (path.rfind(from, 0) != 0) return false;
    *routed = KCORE::PropertyPath((to + path.substr(std::string(from).size())).c_str());
    return true;
  };
  if (swap("Client.Car0.", "Client.Car1.") || swap("Client.Car2.", "Client.Car3.")) return true;
  if (path == "Client.Misc.Speed" || path == "Client.Misc.Go") {
    *routed = KCORE::PropertyPath("Client.Car1.Name");
    return true;
  }
  if (path == "Client.Misc.Throttle" || path == "Client.Misc.Steer") {
    *routed = KCORE::PropertyPath("Client.Car1.Speed");
    return true;
  }
  if (path == "Client.Misc.Levels" || path == "Client.Misc.Name") {
    *routed = KCORE::PropertyPath("Client.Car1.Go");
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KCORE::SetFatalErrorHandler(&PeerFrameFuzzAbortOnFatal);
  KCORE::PropertyPool pool("fuzz");
  KCORE::PropertyPool::MakeCurrent(&pool);
  {
    PeerFrameFuzzCar clientCars[4], serverCars[2];
    const char* const kClientCars[4] = {"Client.Car0", "Client.Car1", "Client.Car2", "Client.Misc"};
    for (int c = 0; c < 4; ++c) clientCars[c].Make(pool, kClientCars[c], false);
    serverCars[0].Make(pool, "Server.Car0", true);
    serverCars[1].Make(pool, "Server.Car1", true);
    // A delivered call that calls back across: Car1's handler calls the
    // client's Car0 function, which reaches the server's Car0 twin at once.
    serverCars[1].onGo.callBack = &clientCars[0].go;
    serverCars[1].onSteer.callBack = &clientCars[0].steer;
    KENGINE::GameServer server(nullptr, "Server");
    // The reader never writes the client's journal: the smallest one.
    KENGINE::GameClient client(nullptr, "Client", 2 * 4096);
    {
      KENGINE::LockStepProtocol protocol;
      KENGINE::LoopbackLink link(&client, &server);
      // The match's records (no context frames), read with the default coding.
      link.SetProtocol(&protocol);
      for (PeerFrameFuzzCar& car : clientCars) PeerFrameFuzzRegister(client, car);
      if (data[0] & 1) {
        client.GetWritingContext().Clear();
        for (int c = 4; c-- > 0;) PeerFrameFuzzRegister(client, clientCars[c]);
      }
      std::vector<uint8_t> bytes;
      if (data[0] & 2) {
        const std::vector<uint8_t> sample = PeerFrameFuzzSample(client);
        bytes = sample;
        if (bytes.size() < size - 1) bytes.resize(size - 1, 0);
        for (size_t i = 1; i < size; ++i) bytes[i - 1] ^= data[i];
      } else {
        bytes.assign(data + 1, data + size);
      }
      LockStepBitStream stream;
      for (uint8_t byte : bytes) stream.WriteBits(byte, 8);
      link.ApplyPeerInput(stream, &PeerFrameFuzzRoute);
      // Reading never moves past the bits received.
      if (stream.GetReadPosition() > stream.GetWritePosition()) std::abort();
      // No route names the server's Car0 values: the records leave them be.
      const int* speed = pool.GetValuePtr<int>("Server.Car0.Speed");
      const float* throttle = pool.GetValuePtr<float>("Server.Car0.Throttle");
      if (!speed || *speed != 0 || !throttle || *throttle != 0.f) std::abort();
    }
    client.GetWritingContext().Clear();
  }
  KCORE::PropertyPool::MakeCurrent(nullptr);
  KCORE::SetFatalErrorHandler(nullptr);
  return 0;
}
