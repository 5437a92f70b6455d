// Lookups across loaded banks and the voices: one OpenAL source per playing
// sound, its gain, pitch and placement recomputed every frame.

#include <cmath>

#include "SoundEngineImpl.h"

namespace PLATFORM {
namespace SOUND {

namespace {

Vector VoiceSub(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float VoiceDot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector VoiceCross(const Vector& a, const Vector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The negated comparison is also true for a NaN length, so a zero or invalid vector gives the
// fallback instead of a division by almost nothing.
Vector VoiceNormalised(const Vector& v, const Vector& fallback) {
  float length = std::sqrt(VoiceDot(v, v));
  if (!(length > 1e-6f)) return fallback;
  return {v.x / length, v.y / length, v.z / length};
}

// A vector of the game's left-handed frame (x right, y up, z forward) seen
// from a listener, in OpenAL's right-handed listener frame (x right, y up,
// -z forward).
Vector VoiceInListenerFrame(const Vector& v, const ListenerPosition& listener) {
  // Top is computed again from front and right, so the axes are at right angles even if the
  // listener's top leans towards its front. With the three fallbacks a point 5 ahead, (0, 0, 5),
  // becomes (0, 0, -5).
  Vector front = VoiceNormalised(listener.front, {0.0f, 0.0f, 1.0f});
  Vector top = VoiceNormalised(listener.top, {0.0f, 1.0f, 0.0f});
  Vector right = VoiceNormalised(VoiceCross(top, front), {1.0f, 0.0f, 0.0f});
  top = VoiceCross(front, right);
  return {VoiceDot(v, right), VoiceDot(v, top), -VoiceDot(v, front)};
}

}  // namespace

// Searches the banks in list order, so if two loaded banks define the same id, the earlier one
// wins. The result points into the bank's own data and is good only while that data stays in
// place. The other lookups by id across banks work the same way.
const BankEvent* SoundEngine::Impl::FindEvent(uint32_t id) const {
  for (const SoundLoadedBank* bank : banks) {
    for (const BankEvent& e : bank->data.events) {
      if (e.id == id) return &e;
    }
  }
  return nullptr;
}

// Also tells which bank the sound was found in, the id StartVoice needs to look for the media
// there. *bankId is left untouched when nothing is found.
const BankSound* SoundEngine::Impl::FindSound(uint32_t id, uint32_t* bankId) const {
  for (const SoundLoadedBank* bank : banks) {
    for (const BankSound& s : bank->data.sounds) {
      if (s.id == id) {
        *bankId = bank->bankId;
        return &s;
      }
    }
  }
  return nullptr;
}

const BankBus* SoundEngine::Impl::FindBus(uint32_t id) const {
  for (const SoundLoadedBank* bank : banks) {
    for (const BankBus& b : bank->data.buses) {
      if (b.id == id) return &b;
    }
  }
  return nullptr;
}

const BankParameter* SoundEngine::Impl::FindParameter(uint32_t id) const {
  for (const SoundLoadedBank* bank : banks) {
    for (const BankParameter& p : bank->data.parameters) {
      if (p.id == id) return &p;
    }
  }
  return nullptr;
}

const BankGroup* SoundEngine::Impl::FindGroup(uint32_t id) const {
  for (const SoundLoadedBank* bank : banks) {
    for (const BankGroup& g : bank->data.groups) {
      if (g.id == id) return &g;
    }
  }
  return nullptr;
}

SoundGameObject* SoundEngine::Impl::FindObject(GameObjectId id) {
  for (SoundGameObject& o : objects) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

const SoundGameObject* SoundEngine::Impl::FindObject(GameObjectId id) const {
  for (const SoundGameObject& o : objects) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

// The object's own value comes first, then the global one, then the default from a bank. A null
// object skips the first step; UpdateVoice uses this for the volume parameter of a bus. An id
// known nowhere gives 0, which silences a gain multiplied by it.
float SoundEngine::Impl::ParameterValue(uint32_t id, const SoundGameObject* object) const {
  if (object != nullptr) {
    for (const auto& entry : object->parameters) {
      if (entry.key == id) return entry.value;
    }
  }
  for (const auto& entry : globalParameters) {
    if (entry.key == id) return entry.value;
  }
  const BankParameter* p = FindParameter(id);
  return p != nullptr ? p->defaultValue : 0.0f;
}

// A state that has been set wins over the group's default from the bank; an unknown group gives 0.
uint32_t SoundEngine::Impl::StateOf(uint32_t group) const {
  for (const auto& entry : states) {
    if (entry.key == group) return entry.value;
  }
  const BankGroup* g = FindGroup(group);
  return g != nullptr ? g->defaultState : 0;
}

// Unlike ParameterValue, this needs an object that is not null.
uint32_t SoundEngine::Impl::SwitchOf(uint32_t group, const SoundGameObject* object) const {
  for (const auto& entry : object->switches) {
    if (entry.key == group) return entry.value;
  }
  const BankGroup* g = FindGroup(group);
  return g != nullptr ? g->defaultState : 0;
}

// Finds the media, makes sure there is room for one more voice, then sets the source up completely
// before playing it. If one of these steps fails, no voice is added and the caller is not told.
void SoundEngine::Impl::StartVoice(const BankSound& sound, uint32_t bankId, SoundGameObject& object,
                                   PlayingId playing) {
  const SoundMediaBuffer* media = nullptr;
  for (const SoundLoadedBank* bank : banks) {
    if (bank->bankId != bankId) continue;
    bool refused = false;
    // SourceBufferFor is asked first. If it gives nothing without refusing, the bank's own media
    // are searched by id.
    media = SourceBufferFor(*bank, sound, &refused);
    if (refused) return;  // said when the bank loaded or once here
    if (media != nullptr) break;
    for (const SoundMediaBuffer& m : bank->media) {
      if (m.id == sound.media) media = &m;
    }
  }
  if (media == nullptr) return;  // media missing: reported when the bank loaded
  const ALuint buffer = media->buffer;
  uint32_t live = 0;
  for (const SoundVoice& v : voices) live += v.stopped ? 0 : 1;
  // A sound that ended by itself still counts as live until ReapVoices notices it, so the count is
  // only trusted after reaping. If the limit is still reached then, the new sound is dropped and
  // the playing ones go on.
  if (live >= settings.maxVoices) ReapVoices();
  live = 0;
  for (const SoundVoice& v : voices) live += v.stopped ? 0 : 1;
  if (live >= settings.maxVoices) return;
  ALuint source = 0;
  // Clears an earlier error, so that the check below speaks only of alGenSources.
  alGetError();
  alGenSources(1, &source);
  if (alGetError() != AL_NO_ERROR) return;
  alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcei(source, AL_LOOPING, (sound.flags & SoundFlags::Loop) != 0 ? AL_TRUE : AL_FALSE);
  // UpdateVoice already turns positions into the listener's frame, so OpenAL must not apply a
  // listener position again.
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
  alSourcef(source, AL_REFERENCE_DISTANCE, sound.referenceDistance);
  alSourcef(source, AL_MAX_DISTANCE, sound.maxDistance);
  SoundVoice voice;
  voice.source = source;
  voice.object = object.id;
  voice.playing = playing;
  voice.bankId = bankId;
  // This is a pointer to the caller's BankSound, not a copy, so the sound must stay in place until
  // the voice is stopped. UpdateAll and StopVoices no longer read it after that.
  voice.sound = &sound;
  voice.media = media;
  voices.push_back(voice);
  AttachEffects(voices.back());
  // Gain, pitch and position are set before the source plays, or its first moment would sound with
  // OpenAL's defaults.
  UpdateVoice(voices.back());
  alSourcePlay(source);
}

// Starts from the sound's own gain and pitch on each call, so factors do not pile up from frame to
// frame. If the object is gone, the source keeps its last settings.
void SoundEngine::Impl::UpdateVoice(SoundVoice& voice) {
  const SoundGameObject* object = FindObject(voice.object);
  const BankSound& sound = *voice.sound;
  if (object == nullptr) return;
  float gain = sound.gain;
  float pitch = sound.pitch;
  // Each curve gives a factor: a sound gain of 0.8 and a gain curve that yields 0.5 make 0.4. A
  // curve with another target scales the pitch.
  for (const BankCurve& curve : sound.curves) {
    float y = EvaluateCurve(curve, ParameterValue(curve.parameter, object));
    if (curve.target == CurveTarget::Gain) {
      gain *= y;
    } else {
      pitch *= y;
    }
  }
  // The bus chain up to the master; a chain that loops is cut.
  uint32_t busId = sound.bus;
  // Id 0 or an unknown bus ends the chain early and keeps the gain reached so far. A gain of 0.4
  // through two buses of 0.5 each becomes 0.1.
  for (int depth = 0; busId != 0 && depth < 16; ++depth) {
    const BankBus* bus = FindBus(busId);
    if (bus == nullptr) break;
    gain *= bus->gain;
    if (bus->volumeParameter != 0) gain *= ParameterValue(bus->volumeParameter, nullptr);
    for (const BankBusStateGain& s : bus->stateGains) {
      if (StateOf(s.stateGroup) == s.state) gain *= s.gain;
    }
    busId = bus->parent;
  }
  // The nearest listener that the object reaches and that hears.
  int nearest = -1;
  // Squared distances are compared, which gives the same order without a square root. At equal
  // distance the listener with the lower index stays.
  float best = 0.0f;
  for (uint32_t i = 0; i < kMaxListeners; ++i) {
    if ((object->listenerMask & (1u << i)) == 0 || !listeners[i].audioOn || !listeners[i].enabled) continue;
    Vector d = VoiceSub(object->position, listeners[i].position.position);
    float distance = VoiceDot(d, d);
    if (nearest < 0 || distance < best) {
      nearest = static_cast<int>(i);
      best = distance;
    }
  }
  // Without a listener the voice is silent but plays on, so it is heard further along when a
  // listener returns.
  if (nearest < 0) gain = 0.0f;
  // These negated tests also catch NaN. OpenAL takes neither a negative gain nor a pitch of zero
  // or less.
  if (!(gain >= 0.0f)) gain = 0.0f;
  if (!(pitch > 0.01f)) pitch = 0.01f;
  if (pitch > 10.0f) pitch = 10.0f;
  voice.gain = gain;
  alSourcef(voice.source, AL_GAIN, gain);
  alSourcef(voice.source, AL_PITCH, pitch);
  Vector position, velocity;
  bool placed = (sound.flags & SoundFlags::Positioned) != 0 && nearest >= 0 && listeners[nearest].spatialised;
  if (placed) {
    const SoundListener& l = listeners[nearest];
    position = VoiceInListenerFrame(VoiceSub(object->position, l.position.position), l.position);
    velocity = VoiceInListenerFrame(VoiceSub(object->velocity, l.velocity), l.position);
  }
  // A rolloff factor of 0 switches off the loss by distance, so a sound that is not placed keeps
  // the gain computed above.
  alSourcef(voice.source, AL_ROLLOFF_FACTOR, placed ? 1.0f : 0.0f);
  alSource3f(voice.source, AL_POSITION, position.x, position.y, position.z);
  alSource3f(voice.source, AL_VELOCITY, velocity.x, velocity.y, velocity.z);
}

// kAllGameObjects and a soundId of 0 match everything, so the two together stop all voices. The
// voices are only marked here; ReapVoices deletes their sources.
void SoundEngine::Impl::StopVoices(GameObjectId object, uint32_t soundId) {
  for (SoundVoice& v : voices) {
    if (v.stopped) continue;
    if (object != kAllGameObjects && v.object != object) continue;
    if (soundId != 0 && v.sound->id != soundId) continue;
    alSourceStop(v.source);
    v.stopped = true;
  }
}

// The stopped sources still hold their buffers until ReapVoices detaches them.
void SoundEngine::Impl::StopBankVoices(uint32_t bankId) {
  for (SoundVoice& v : voices) {
    if (v.bankId == bankId && !v.stopped) {
      alSourceStop(v.source);
      v.stopped = true;
    }
  }
}

// Closes the gaps in place: if B of the voices A, B and C has ended, C moves to index 1 and the
// size falls to 2. A pointer or index to a voice must not be kept across this call.
void SoundEngine::Impl::ReapVoices() {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    SoundVoice& v = voices[i];
    if (!v.stopped) {
      ALint state = AL_STOPPED;
      alGetSourcei(v.source, AL_SOURCE_STATE, &state);
      if (state == AL_STOPPED) v.stopped = true;
    }
    if (v.stopped) {
      // OpenAL refuses to delete a buffer that a source still uses, so the buffer is detached
      // here.
      alSourcei(v.source, AL_BUFFER, 0);
      alDeleteSources(1, &v.source);
      continue;
    }
    voices[kept++] = v;
  }
  voices.resize(kept);
}

// Stopped voices are left for ReapVoices, which is not called here.
void SoundEngine::Impl::UpdateAll() {
  for (SoundVoice& v : voices) {
    if (!v.stopped) UpdateVoice(v);
  }
  UpdateMeters();
}

// Replaces the value of an id already in the table, so that the first match found by
// ParameterValue is the current one.
void SoundEngine::Impl::SetParameter(SoundVector<SoundPair<uint32_t, float>>& table, uint32_t id, float value) {
  for (auto& entry : table) {
    if (entry.key == id) {
      entry.value = value;
      return;
    }
  }
  table.push_back({id, value});
}

}  // namespace SOUND
}  // namespace PLATFORM
