#pragma once
// Scoring. Each car has a score record ("<car>.RaceScore"): on the server
// `ServerPlayerRaceScore` takes awards by category into category scores and
// a combo (awarded points gather in a pool and raise a multiplier; when the
// combo timer runs out the pool is multiplied and banked in the combined
// score) and announces each award ("RpcScoreAwarded"); on the client
// `PlayerRaceScore` reports the car's contacts and collisions and mirrors the
// combo. The race-wide `ServerRaceScore` ("GameMode.RaceScore") turns what
// happens to the cars into awards, and `ServerScoreList` orders the cars by
// combined score ("ScorePosition", 0 the best).

#include <cstdint>
#include <vector>

#include "kcore/container/Array.h"
#include "kcore/math/HermiteCurve.h"
#include "kcore/math/Vector.h"
#include "kcore/property/Property.h"
#include "kcore/property/PropertyFunction.h"
#include "kcore/property/PropertyPath.h"
#include "kengine/component/Event.h"
#include "kengine/component/GameComponent.h"
#include "kgame/damage/ServerHitpointDamage.h"

namespace KC {
class Body;
struct Contact;
}  // namespace KC

namespace KGAME {

class Car;
class ServerFragTracker;
class ServerPlayerContactTracker;
class ServerPlayerRaceStatus;
class ServerRacePositionTracker;

namespace ScoreCategory {
enum : int {
  Activations = 0,
  Impact = 1,
  Frag = 2,
  DamageMiddle = 3,  // sector group S2 largest
  DamageFront = 4,   // sector group S1 largest
  DamageRear = 5,    // sector group S3 largest
  DriftEnded = 6,
  Award = 7,
  Collectable = 8,
  Spin = 9,
  Flip = 10,
  Lap = 11,
  BestLap = 12,
  AirtimeEnded = 14,
  SlipstreamEnded = 15,
  DoubleHit = 16,
  TripleHit = 17,
  Grind = 18,
  DriftInProgress = 19,
  AirtimeInProgress = 20,
  SlipstreamInProgress = 21,
};
}  // namespace ScoreCategory

// A positive value that is not a multiple of 10 goes up to the next one.
int RoundScoreUp(int points);

// The largest award "GainAward" takes from a client.
constexpr int kMaxGainAward = 100000;

// "<car>.RaceScore" on the server.
class ServerPlayerRaceScore : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerRaceScore";
  // Where the score report of car 0 goes (not standard output).
  static constexpr const char* kDebugTarget = "Score";

  ServerPlayerRaceScore(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                        const KCORE::PropertyPath& name);
  ~ServerPlayerRaceScore() override;

  void Init() override;
  // The record reset: scoring on, the running category scores and the combo
  // cleared; the combined, damage, slipstream, airtime and lap scores kept.
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  void Award(int category, int points);
  // The combo reset: the pool not yet banked is lost.
  void OnRespawned();
  void OnWrecked(int carId, uint32_t timeMs);
  void ResetCombo();
  void SetScoring(bool on) { scoring_ = on; }
  bool IsScoring() const { return scoring_; }

  // The client's calls (each only from the car's own client).
  void OnUpdateActivations(int count);
  void OnAwardCollision(int otherCarId);
  void OnGainAward(int points);

  int GetCarId() const { return carId_; }
  int GetCombinedScore() const { return combined_.Get(); }
  int GetScorePool() const { return pool_.Get(); }
  float GetComboMultiplier() const { return multiplier_.Get(); }
  int GetComboTimer() const { return comboTimer_.Get(); }
  int GetCategoryScore(int category) const;
  int GetScore(const char* name) const;
  // Replaces the finished test (the car's position tracker by default).
  void SetFinishedProbe(bool (*probe)(void*), void* context) {
    finishedProbe_ = probe;
    finishedContext_ = context;
  }

  KENGINE::Event activationsUpdated;  // (int car id, int count 0..255)
  KENGINE::Event collisionAwarded;    // (int car id, int other car id)
  KENGINE::Event scoreAdded;          // (int category, int points)

 private:
  struct Tracking {
    float total = 0.0f;
    float sinceReport = 0.0f;
  };
  bool IsFinished() const;
  void Announce(int category, int points);
  // The final award of a drift, slipstream or airtime run.
  void Bank(Tracking& tracking, int category, Local<int>& score, float comboFactor);
  Local<int>* ScoreOf(int category, float** comboFactor);
  void ReadSettings();

  int carId_ = -1;
  bool scoring_ = true;
  Local<int> frag_, combined_, destruction_, damage_, drifting_, award_, collectable_, slipstream_, airtime_, lap_;
  Local<int> comboTimer_;
  Local<int> pool_;
  Local<float> multiplier_;
  float comboActivation_ = 0, comboCollateral_ = 0, comboFrag_ = 0, comboDamage_ = 0, comboDrifting_ = 0,
        comboSlipstream_ = 0, comboAirtime_ = 0, comboLap_ = 0, comboAward_ = 0, comboCollectable_ = 0,
        comboFlip_ = 0, comboSpin_ = 0;
  int comboTimerMax_ = 3000;
  float driftScore_ = 0.0f, driftThreshold_ = 0.0f;
  KCORE::HermiteCurve driftOverAngle_;
  float slipstreamThreshold_ = 0.0f, slipstreamScore_ = 0.0f;
  KCORE::HermiteCurve slipstreamCurve_;
  float airtimePerTick_ = 0.0f;
  Tracking drift_, slip_, air_;
  Remote<float> driftAmount_;
  Remote<float> slipAmount_;
  Remote<bool> airborne_;
  ServerRacePositionTracker* position_ = nullptr;
  bool (*finishedProbe_)(void*) = nullptr;
  void* finishedContext_ = nullptr;
  KCORE::PropertyFunctionHandle scoreAwarded_, updateActivations_, awardCollision_, gainAward_;
};

// "<car>.TeamInfo" on the server in derbies.
class ServerPlayerTeamInfo : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerPlayerTeamInfo";
  ServerPlayerTeamInfo(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                       const KCORE::PropertyPath& name);
  void Init() override;
  void SetTeamID(int team) { team_.Set(team); }
  int GetTeamID() const { return team_.Get(); }

 private:
  Local<int> team_;
};

// "<player>.TeamInfo" on the client: the team the server gave the player in
// derby and demo games; readers take "TeamID" by path or here.
class PlayerTeamInfo : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerTeamInfo";
  PlayerTeamInfo(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                 const KCORE::PropertyPath& name);
  int GetTeamID() const { return team_.IsBound() ? team_.Get() : 0; }

 private:
  Remote<int> team_;
};

// The scoring values of a race or a derby, under "Settings.Gameplay.Scoring.
// Racing." or ".Derby." (0 where the database lacks a key).
struct ScoringTable {
  int perFrag = 0, perWreck = 0, perActivation = 0, perImpact = 0, perDamage = 0, rivalBonus = 0,
      perCollectable = 0, perLap = 0, perBestLap = 0, perDoubleHit = 0, perTripleHit = 0, perGrind = 0,
      perSpin = 0, perFlip = 0;
  KCORE::Array<int> fromPosition;
  void Read(const char* prefix);
};

// "GameMode.RaceScore" on the server.
class ServerRaceScore : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerRaceScore";
  static constexpr int kNoFastestLap = 0x0FFFFFFF;
  static constexpr int kTumbleWindowMs = 4000;

  ServerRaceScore(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~ServerRaceScore() override;

  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;

  void OnRaceStarted();
  void OnRaceFinished(bool completed);
  void OnActivationsUpdated(int carId, int count);
  void OnCollisionAwarded(int carId, int otherCarId);
  void OnWrecked(int carId, uint32_t timeMs);
  void OnCollectableCollected(int carId, int kind);
  void OnDamageApplied(int attacker, int victim, DamagePointEncoding::ArmorStatus sectors, float health);
  void OnStoppedTracking(int carId, float x, float y, float z);
  void OnLapCompleted(int lapsRemaining, int lapTimeMs, int carId);

  bool IsActive() const { return scoringOn_ && !raceOver_; }
  int GetFastestLap() const { return fastestLap_; }
  int GetFastestLapCarId() const { return fastestLapCarId_.Get(); }
  const ScoringTable& GetTable() const { return table_; }
  ServerPlayerRaceScore* GetRecord(int carId) const;

 protected:
  virtual const char* TablePrefix() const { return "Settings.Gameplay.Scoring.Racing."; }
  void Collect();
  void AwardTo(int carId, int category, int points);
  bool IsRacing(int carId) const;

  ScoringTable table_;
  KCORE::Array<ServerPlayerRaceScore*> records_;
  KCORE::Array<ServerPlayerContactTracker*> contacts_;
  KCORE::Array<ServerPlayerRaceStatus*> statuses_;
  ServerFragTracker* frags_ = nullptr;
  bool scoringOn_ = false;
  bool raceOver_ = false;
  int fastestLap_ = kNoFastestLap;
  Local<int> fastestLapCarId_;
};

class ServerRacingRaceScore : public ServerRaceScore {
 public:
  static constexpr const char* kClassName = "ServerRacingRaceScore";
  using ServerRaceScore::ServerRaceScore;
};

class ServerDerbyRaceScore : public ServerRaceScore {
 public:
  static constexpr const char* kClassName = "ServerDerbyRaceScore";
  using ServerRaceScore::ServerRaceScore;

 protected:
  const char* TablePrefix() const override { return "Settings.Gameplay.Scoring.Derby."; }
};

// "ServerScoreList": the cars in the order of their combined scores.
class ServerScoreList : public KENGINE::ServerComponent {
 public:
  static constexpr const char* kClassName = "ServerScoreList";
  ServerScoreList(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~ServerScoreList() override;
  void Init() override;
  void Update(const KENGINE::FrameRecord& frame) override;

  // Car ids, best score first (equal scores by ascending id).
  std::vector<int> GetOrder() const;
  int GetScorePosition(int carId) const;

 private:
  struct Entry {
    int carId = 0;
    int score = 0;
  };
  int CombinedOf(int carId) const;
  void Sort();

  std::vector<Entry> entries_;
  std::vector<Remote<int>*> combined_;
  std::vector<Local<int>*> places_;
};

// "<car>.RaceScore" on the client.
class PlayerRaceScore : public KENGINE::ClientComponent {
 public:
  static constexpr const char* kClassName = "PlayerRaceScore";
  // The most activations one report carries.
  static constexpr int kMaxActivationsPerReport = 255;

  PlayerRaceScore(KENGINE::GameClientServerBase* owner, const KCORE::PropertyPath& parentPath,
                  const KCORE::PropertyPath& name);
  ~PlayerRaceScore() override;
  void Init() override;
  void Reset(const KENGINE::FrameRecord& frame) override;
  void Update(const KENGINE::FrameRecord& frame) override;

  void OnPostRace() { scoring_ = false; }
  // An object contact of the car counts one activation while scoring.
  void OnContact() {
    if (scoring_) ++activations_;
  }
  // The car's contact event: every contact of its body counts.
  void OnContact(Car*, KC::Body*, const KC::Contact&) { OnContact(); }
  // A contact with another car this tick: its id, the impact, the two
  // positions and velocities. Called for each car contact; `EndContacts`
  // forgets a partner not seen since the last call.
  void OnCarContact(int otherCarId, float impact, const KCORE::Vector3& ownPosition, const KCORE::Vector3& ownVelocity,
                    const KCORE::Vector3& otherPosition, const KCORE::Vector3& otherVelocity);
  void EndContacts();
  // The car's contact event: a contact with another car's body goes to
  // `OnCarContact`, its impact the closing speed along the normal. `Update`
  // ends each tick's contacts.
  void OnCarBodyContact(Car* own, KC::Body* other, const KC::Contact& contact);
  // The server's announcement.
  void OnScoreAwarded(int category, int points);

  int GetPendingActivations() const { return activations_; }
  int GetComboMultiplierInteger() const { return multiplierInteger_; }
  float GetComboMultiplierFraction() const { return multiplierFraction_; }
  bool IsScoring() const { return scoring_; }
  // The car id this record reports for.
  void SetCarIndex(int index) { carIndex_ = index; }

  KENGINE::Event scoreAwarded;  // (int category, int points, int score pool, int multiplier integer)

 private:
  void Empty() {}
  void OnCall(const KCORE::PropertyFunctionValue& call);

  bool scoring_ = true;
  int carIndex_ = -1;
  int partner_ = -1;
  bool partnerSeen_ = false;
  int activations_ = 0;
  int multiplierInteger_ = 1;
  float multiplierFraction_ = 0.0f;
  float impactThreshold_ = 0.0f;
  Remote<int> combined_;
  Remote<float> multiplier_;
  Remote<int> pool_;
  Remote<int> comboTimer_;
  KCORE::PropertyFunctionHandle scoreAwardedCall_;
  RpcCall updateActivations_, awardCollision_, gainAward_;
};

}  // namespace KGAME
