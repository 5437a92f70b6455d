#pragma once
// One frag, wreck or take-down as the client frag tracker's events pass it
// to the HUD, the challenges, the action camera, the derby sounds and the
// statistics.

namespace KGAME {

struct FragInfo {
  static constexpr int kKindNormal = 1;
  static constexpr int kKindRival = 4;  // the player's rival is the victim or the attacker
  int victimCarId = -1;
  int attackerCarId = -1;
  int count = 1;  // cars one shockwave took down
  bool boosting = false;
  bool shockwave = false;  // the action camera leaves shockwave frags alone
  int kind = kKindNormal;
};

}  // namespace KGAME
