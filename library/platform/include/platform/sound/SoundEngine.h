#pragma once
// The sound engine: banks of events, parameters, switches, states and buses,
// played on game objects heard by up to four listeners, mixed by OpenAL Soft
// (placement, distance, Doppler and the banks' effects, SoundEffects.h) from
// media decoded by libsndfile.
//
// Threads: every call but the bank callbacks is made on one thread (the
// host's main thread). Asynchronous bank loads and unloads run on the
// engine's bank thread, which calls their callbacks there; the host decides
// how to bring them back to its own thread.
//
// Output: the default device, or a loopback device (ALC_SOFT_loopback) that
// renders into memory: tests read the mix with RenderLoopback; a host without
// a sound card runs on a loopback device whose output RenderAudio discards.

#include <cstdint>
#include <string>

#include "platform/sound/SoundBank.h"
#include "platform/sound/SoundInput.h"
#include "platform/sound/SoundTypes.h"

namespace PLATFORM {
namespace SOUND {

// Opens banks and media through the program's resolver and reads them with
// the blocking hook of the device the resolver names in each descriptor.
class StreamManager {
 public:
  static constexpr uint32_t kMaxDevices = 4;

  StreamManager();
  ~StreamManager();
  StreamManager(const StreamManager&) = delete;
  StreamManager& operator=(const StreamManager&) = delete;

  void SetFileLocationResolver(FileLocationResolver* resolver) { resolver_ = resolver; }
  FileLocationResolver* GetFileLocationResolver() const { return resolver_; }

  // A device reads through `hook`; returns its id, kInvalidDeviceId when the
  // settings are not blocking or no slot is free.
  uint32_t CreateDevice(const DeviceSettings& settings, BlockingIoHook* hook);
  void DestroyDevice(uint32_t deviceId);

  void SetCurrentLanguage(const char* language);
  const char* GetCurrentLanguage() const { return language_.c_str(); }

  // Reads a whole file opened by name or id (codec in `flags`) into hooked
  // memory; refuses files larger than `maxSize`. The block is freed with
  // HookFree. `error` names the file on failure.
  Result ReadWhole(const char* fileName, const FileFlags& flags, uint64_t maxSize, void** bytes, uint64_t* size,
                   std::string* error);
  Result ReadWhole(uint32_t fileId, const FileFlags& flags, uint64_t maxSize, void** bytes, uint64_t* size,
                   std::string* error);

 private:
  Result ReadOpened(Result opened, FileDescriptor& file, const std::string& what, uint64_t maxSize, void** bytes,
                    uint64_t* size, std::string* error);

  FileLocationResolver* resolver_ = nullptr;
  BlockingIoHook* devices_[kMaxDevices] = {};
  std::string language_;
};

enum class OutputKind : uint32_t {
  Device = 0,             // the default playback device
  Loopback = 1,           // rendered into memory by RenderLoopback
  DiscardingLoopback = 2, // the default device failed: rendered and dropped by RenderAudio
};

struct InitSettings {
  // Device: the default device, falling back to a discarding loopback
  // (reported once through the message hook); Loopback: loopback only.
  OutputKind output = OutputKind::Device;
  uint32_t sampleRate = 48000;  // of a loopback device
  uint32_t maxVoices = 64;
  uint32_t bankMemorySize = 18874368;  // bank bytes and decoded media together
  uint32_t maxMediaBytes = 16 * 1024 * 1024;  // one media file, before decoding
  uint32_t maxPositioningPaths = 16;
  uint32_t maxTransitions = 128;
  // False: effects are left out, as on an output without the effect
  // extension (sounds play dry).
  bool effects = true;
};

struct ListenerPosition {
  Vector front{0.0f, 0.0f, 1.0f};
  Vector top{0.0f, 1.0f, 0.0f};
  Vector position;
};

struct EnvironmentValue {
  uint32_t environmentId = 0;
  float value = 0.0f;
};

// Completion of an asynchronous bank request, on the bank thread.
using BankCallback = void (*)(uint32_t bankId, Result result, void* cookie);
// The engine's messages (refused banks, unreadable media, the fallback
// output), on the thread that met them.
using MessageHook = void (*)(const char* message, void* context);

class SoundEngine {
 public:
  static constexpr uint32_t kMaxListeners = 4;
  static constexpr uint32_t kMaxEnvironmentsPerObject = 4;

  SoundEngine();
  ~SoundEngine();  // Term
  SoundEngine(const SoundEngine&) = delete;
  SoundEngine& operator=(const SoundEngine&) = delete;

  void SetMessageHook(MessageHook hook, void* context);

  // Installs the hooks (SetMemoryHooks), opens the output and starts the bank
  // thread. `streams` must outlive the engine's Term.
  Result Init(const InitSettings& settings, const MemoryHooks& hooks, StreamManager* streams);
  // Stops every voice, unloads every bank, closes the output, joins the bank
  // thread and takes the hooks away.
  void Term();
  bool IsInitialised() const;
  OutputKind GetOutputKind() const;
  uint32_t GetSampleRate() const;

  // Game objects.
  Result RegisterGameObject(GameObjectId object, const char* name, uint32_t listenerMask = 0xFFFFFFFFu);
  Result UnregisterGameObject(GameObjectId object);
  void UnregisterAllGameObjects();
  bool IsGameObjectRegistered(GameObjectId object) const;
  // True while a voice still plays on the object.
  bool IsGameObjectActive(GameObjectId object) const;
  Result SetActiveListeners(GameObjectId object, uint32_t listenerMask);
  Result SetPosition(GameObjectId object, const Vector& position, const Vector& orientation);
  Result SetVelocity(GameObjectId object, const Vector& velocity);
  Result SetEnvironmentValues(GameObjectId object, const EnvironmentValue* values, uint32_t count);
  Result GetEnvironmentValues(GameObjectId object, EnvironmentValue* values, uint32_t* count) const;
  Result BypassEnvironment(uint32_t environmentId, bool bypass);
  bool IsEnvironmentBypassed(uint32_t environmentId) const;

  // Listeners (index below kMaxListeners). A voice is placed relative to the
  // nearest listener among those its object's mask names, in use and with
  // audio on; with none it is silent.
  Result SetListenerPosition(uint32_t index, const ListenerPosition& position);
  Result SetListenerVelocity(uint32_t index, const Vector& velocity);
  Result SetListenerSpatialization(uint32_t index, bool spatialised);
  // Listener 0 is in use from Init; the others once enabled (split screen).
  Result SetListenerEnabled(uint32_t index, bool enabled);
  // A listener with audio off hears nothing (pause); motion switches what
  // its players' motion devices feel.
  Result SetListenerPipeline(uint32_t index, bool audio, bool motion);
  bool IsListenerAudioOn(uint32_t index) const;

  // Parameters: on one object, or global with kAllGameObjects (an object's
  // own value wins over the global one). Values are clamped to the
  // parameter's range.
  Result SetRtpcValue(uint32_t parameterId, float value, GameObjectId object = kAllGameObjects,
                      uint32_t transitionMs = 0);
  // The value in force on the object (global, else the default); false for
  // an unknown parameter.
  bool GetRtpcValue(uint32_t parameterId, GameObjectId object, float* value) const;
  Result SetSwitch(uint32_t switchGroup, uint32_t switchState, GameObjectId object);
  Result SetState(uint32_t stateGroup, uint32_t state);
  uint32_t GetState(uint32_t stateGroup) const;

  // Events; 0 when the event or object is unknown.
  PlayingId PostEvent(uint32_t eventId, GameObjectId object);
  PlayingId PostEvent(const char* eventName, GameObjectId object);
  // Stops the object's voices, or every voice with kAllGameObjects.
  void StopAll(GameObjectId object = kAllGameObjects);
  uint32_t GetPlayingVoiceCount() const;

  // Source plug-ins: the audio input (SoundInput.h) and the generated
  // sources banks name (SoundSources.h). Callbacks are kept until replaced
  // or Term; a source plug-in is known once registered (again: Success,
  // nothing changes). A bank's generated source plays only once its
  // plug-in is registered; until then its sound does not play and the
  // engine says why once.
  void SetAudioInputCallbacks(const AudioInputCallbacks& callbacks);
  Result RegisterSourcePlugin(uint32_t company, uint32_t pluginId);
  bool IsSourcePluginRegistered(uint32_t company, uint32_t pluginId) const;
  // Plays the audio input on an object; 0 when the plug-in is not
  // registered or is a generated source (those play from banks), the
  // object is unknown or no callbacks are installed. The
  // voice asks its format at the next RenderAudio (or RenderLoopback).
  PlayingId PlaySourcePlugin(uint32_t pluginId, uint32_t company, GameObjectId object);
  Result StopSourcePlugin(uint32_t pluginId, uint32_t company, PlayingId id);
  // Effect plug-ins (SoundEffects.h): one the engine has is registered once
  // (again: Success, nothing changes); one it does not have answers
  // UnknownId. A bank's effect plays only once its plug-in is registered;
  // until then, and on an output without effects, the sound plays dry and
  // the engine says why once.
  Result RegisterEffectPlugin(uint32_t company, uint32_t pluginId);
  bool IsEffectPluginRegistered(uint32_t company, uint32_t pluginId) const;
  // The registered plug-ins in registration order: writes up to `capacity`
  // of them and returns how many there are.
  uint32_t GetRegisteredEffectPlugins(PluginId* out, uint32_t capacity) const;
  // True when the output mixes effects (OpenAL Soft's EFX, not turned off).
  bool AreEffectsAvailable() const;

  // Codecs (SoundSources.h): one the engine has is registered once; one it
  // does not have answers UnknownId. A bank loaded after the registration
  // decodes its media in that format; before it they are refused, each
  // with a message, and their sounds do not play.
  Result RegisterCodec(uint32_t company, uint32_t codecId);
  bool IsCodecRegistered(uint32_t company, uint32_t codecId) const;

  // The motion engine's set-up: the motion generator plug-in (company 0,
  // id 405) and the rumble device (company 0, id 406) are registered; a
  // player (below kMaxPlayers) is given a registered device and the
  // listener whose motion it feels; the listener's motion pipeline
  // (SetListenerPipeline) switches it. Unknown plug-ins and devices answer
  // UnknownId. No bank carries motion yet, so nothing reaches a device.
  static constexpr uint32_t kMaxPlayers = 4;
  Result RegisterMotionPlugin(uint32_t company, uint32_t pluginId);
  Result RegisterMotionDevice(uint32_t company, uint32_t deviceId);
  Result AddPlayerMotionDevice(uint32_t player, uint32_t company, uint32_t deviceId);
  Result SetPlayerListener(uint32_t player, uint32_t listener);
  // False when the player has no device.
  bool GetPlayerMotionDevice(uint32_t player, PluginId* device, uint32_t* listener) const;
  bool IsListenerMotionOn(uint32_t index) const;

  // Every plug-in, codec and motion device registered, in registration
  // order (each once): writes up to `capacity` and returns how many there
  // are.
  uint32_t GetRegisteredPlugins(PluginRegistration* out, uint32_t capacity) const;

  // Several positions of one object; the engine places its voices at the
  // first (its mixer has one point a voice) and keeps them all.
  Result SetMultiplePositions(GameObjectId object, const ListenerPosition* positions, uint32_t count,
                              MultiPositionType type);

  // Banks by file name, read through the stream manager (a name the
  // resolver does not find is asked for by id, HashName(name), as "<id>.bnk"). The synchronous
  // forms run on the caller's thread; a bank already loaded answers
  // BankAlreadyLoaded with its id.
  Result LoadBank(const char* name, uint32_t* bankId);
  Result UnloadBank(const char* name);
  // Queued for the bank thread, which calls `callback` once done. The async
  // load fills `bankId` from the name's hash at once.
  Result LoadBank(const char* name, BankCallback callback, void* cookie, uint32_t* bankId);
  Result UnloadBank(uint32_t bankId, BankCallback callback, void* cookie);
  bool IsBankLoaded(uint32_t bankId) const;

  // Once per frame: applies positions, parameters and buses to the voices,
  // reaps ended ones, and on a discarding loopback renders the time passed.
  void RenderAudio();
  // Loopback output only: renders `frames` frames of interleaved stereo
  // floats after applying the frame's changes as RenderAudio does.
  Result RenderLoopback(float* out, uint32_t frames);

  struct Impl;

 private:
  // Made by Init through the hooks, gone at Term.
  Impl* impl_ = nullptr;
  MessageHook messageHook_ = nullptr;
  void* messageContext_ = nullptr;
};

}  // namespace SOUND
}  // namespace PLATFORM
