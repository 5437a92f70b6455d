/*
 * Turns the contacts a car gathers during a frame into deformation commands and per-contact hits,
 * moves windows through two damage stages, and keeps damage figures per opponent. Contacts are
 * merged into a frame list first; closing the frame sorts them into four categories, weighs them
 * with the loaded scales and empties the list. A shake counter carries over from one closed frame
 * to the next. The window functions and the record table work on their own data and share nothing
 * with that path.
 */
#include "kgame/damage/VisualDamage.h"

#include <algorithm>
#include <cmath>

#include "kcore/property/PropertyPool.h"

namespace KGAME {

namespace {

constexpr float kVisualShake[7] = {1.0f, 0.6f, 0.4f, 0.3f, 0.275f, 0.275f, 0.275f};

void VisualDamageRead(KCORE::PropertyPool* pool, const char* key, float& out) {
  const float* v = pool->GetValuePtr<float>(KCORE::PropertyPath("Settings.Deform") + KCORE::PropertyPath(key));
  // A missing or non-finite property leaves out as it was, so the value set before loading acts as
  // the default.
  if (v && std::isfinite(*v)) out = *v;
}

}  // namespace

void VisualDamageScales::Load() {
  KCORE::PropertyPool* pool = KCORE::PropertyPool::GetCurrent();
  if (!pool) return;
  const char* bodyKeys[4] = {"VisDmgScaleCar", "VisDmgScaleDyn", "VisDmgScaleEnv", "VisDmgScaleDynTraffic"};
  const char* panelKeys[4] = {"VisDmgScalePanelCar", "VisDmgScalePanelDyn", "VisDmgScalePanelEnv",
                              "VisDmgScalePanelDynTraffic"};
  // The key order must match the category index k in EndFrame: 0 car, 1 dynamic, 2 environment, 3
  // dynamic traffic.
  for (int i = 0; i < 4; ++i) {
    VisualDamageRead(pool, bodyKeys[i], body[i]);
    VisualDamageRead(pool, panelKeys[i], panel[i]);
  }
  VisualDamageRead(pool, "VisDmgScalePanels", panels);
}

// Contacts beyond kMaxFrameContacts are dropped, so earlier ones win. The list may span several
// frames while EndFrame is holding it back for a boost.
void CarVisualDamage::MergeContacts(const VisualContact* contacts, int count) {
  for (int i = 0; i < count && static_cast<int>(frame_.size()) < kMaxFrameContacts; ++i) frame_.push_back(contacts[i]);
}

void CarVisualDamage::EndFrame(const VisualFrameInput& in, const VisualDamageScales& scales, VisualFrameOutput& out) {
  out.commands.clear();
  out.hitCount = 0;
  out.hitPanels = false;
  // While the boost is expected the contacts wait for the first frame after.
  if (in.boostRequested) return;
  if (in.wantsRemap) out.commands.push_back(DeformCommand{9, {}, {}, 0.0f, 0.0f});
  if (shake_ > 0) {
    --shake_;
    out.commands.push_back(DeformCommand{7, {}, {}, 0.0f, kVisualShake[shake_]});
  }
  if (!frame_.empty() && !in.boostProtects) {
    struct Category {
      int count = 0;
      float impulse = 0.0f, largest = 0.0f;
      KCORE::Vector3 normal, point;
    } category[4];
    unsigned mask = 0;
    // Ramps linearly with speed and is full from about 8.33 upward: a peak speed of 5 gives 0.6.
    // It weakens only contacts without another body.
    const float speedFactor = std::min(std::max(in.peakSpeed * 0.12f, 0.0f), 1.0f);
    for (const VisualContact& c : frame_) {
      if (out.hitCount >= kMaxHits) break;
      int k;
      float impulse = c.impulse;
      if (!c.hasOther) {
        if (!(c.impulse > 0.0f)) continue;
        k = 2;
        impulse = c.impulse * speedFactor;
      } else if (c.otherFlags & 0x04u) {
        k = 0;
      } else if (c.otherFlags & 0x19u) {
        k = (c.otherFlags & 0x40u) ? 3 : 1;
      } else {
        continue;
      }
      impulse *= in.visualScale;
      mask |= 1u << k;
      Category& cat = category[k];
      ++cat.count;
      cat.point += c.point;
      cat.impulse += impulse;
      cat.normal += c.normal * impulse;
      cat.largest = std::max(cat.largest, impulse);
      level_ = std::max(level_, scales.body[k] * impulse);
      // A hit is written even when the frame stays under the damage threshold; hitPanels tells
      // whether a deformation came of it.
      out.hits[out.hitCount++] = VisualHit{c.point, c.normal, scales.panel[k] * scales.panels * impulse};
    }
    if (level_ > in.damageThreshold) {
      bool added = false;
      const int order[4] = {0, 1, 3, 2};
      const int kinds[4] = {4, 3, 2, 3};
      for (int k : order) {
        if (!(mask & (1u << k))) continue;
        Category& cat = category[k];
        // Opposing normals can cancel to exactly zero, which has no direction to normalize; the
        // command then points along negative z.
        if (cat.normal.x == 0.0f && cat.normal.y == 0.0f && cat.normal.z == 0.0f) cat.normal.z = -0.1f;
        const float n = static_cast<float>(std::max(cat.count, 1));
        cat.point = cat.point * (1.0f / n);
        cat.impulse = cat.impulse / n;
        // Category 0 goes by its hardest contact, the others by the mean: impulses 10 and 30 give
        // 30 for category 0 and 20 elsewhere.
        const float impulse = k == 0 ? cat.largest : cat.impulse;
        const float strength = impulse * scales.body[k] * in.inverseMass;
        if (strength > 4.0f) {
          out.commands.push_back(DeformCommand{kinds[k], cat.normal.Normalized(), cat.point, strength, 0.0f});
          added = true;
        }
      }
      if (added) {
        // A time ratio of 4.2 gives a count of 3, so this command carries 0.3 and the next three
        // closed frames send 0.4, 0.6 and 1.0. The clamp to 6 keeps the index inside the
        // seven-entry table.
        const float ratio = std::isfinite(in.timeRatio) ? std::floor(in.timeRatio) - 1.0f : 0.0f;
        shake_ = static_cast<int>(std::min(std::max(ratio, 0.0f), 6.0f));
        out.commands.push_back(DeformCommand{5, {}, {}, in.deformLimit, kVisualShake[shake_]});
        out.hitPanels = true;
      }
    }
    level_ = 0.0f;
  }
  frame_.clear();
}

void UpdateWindows(CarWindow* windows, int count, std::vector<WindowEvent>& events) {
  for (int i = 0; i < count; ++i) {
    CarWindow& w = windows[i];
    float farthest = 0.0f;
    for (int k = 0; k < 2; ++k) farthest = std::max(farthest, (w.moving[k] - w.anchors[k]).Length());
    const KCORE::Vector3 mid = (w.moving[0] + w.moving[1]) * 0.5f;
    // A window advances one stage per call at most: a corner that jumps 0.2 at once gives event 1
    // now and event 2 on the next call. Stages never fall back here; RepairWindows resets them.
    if (w.stage == 0 && farthest > 0.06f) {
      events.push_back(WindowEvent{mid, w.direction, 1});
      w.stage = 1;
      if (w.hasMaterial) w.texture = 1;
      w.changed = true;
    } else if (w.stage == 1 && farthest > 0.1f) {
      events.push_back(WindowEvent{mid, w.direction, 2});
      w.stage = 2;
      if (w.hasMaterial) w.texture = 2;
      w.changed = true;
    }
  }
}

void RepairWindows(CarWindow* windows, int count) {
  for (int i = 0; i < count; ++i) {
    CarWindow& w = windows[i];
    w.moving[0] = w.anchors[0];
    w.moving[1] = w.anchors[1];
    if (w.stage != 0) w.changed = true;
    w.stage = 0;
    w.texture = 0;
  }
}

// Records hold only what this call reads, since they are cleared first. Reading resumes at
// consumed_, so the caller must pass a list that grows between calls, and a count of zero starts a
// new one.
void DamageRecordTable::Update(const Contact* contacts, int count, float ownInverseMass, int timeMs) {
  for (Record& r : records_) r = Record{};
  totalReceived_ = totalDealt_ = 0.0f;
  worst_ = -1;
  if (count <= 0) {
    consumed_ = 0;
    return;
  }
  for (int i = consumed_; i < count; ++i) {
    const Contact& c = contacts[i];
    if (c.otherIndex < 0) continue;
    if (c.otherIndex >= kMaxOpponents) {
      ++ignored_;
      continue;
    }
    // The split shares one impulse between both sides: with impulse 10, split 0.5 and both inverse
    // masses 1, 15 is dealt and 5 received. Each opponent keeps its largest values, not a sum.
    const float dealt = (2.0f - c.split) * c.otherInverseMass * c.impulse;
    const float received = ownInverseMass * c.impulse * c.split;
    Record& r = records_[c.otherIndex];
    r.timeMs = timeMs;
    r.dealt = std::max(r.dealt, dealt);
    r.received = std::max(r.received, received);
  }
  consumed_ = count;
  float largest = 0.0f;
  for (int k = 0; k < kMaxOpponents; ++k) {
    totalReceived_ += records_[k].received;
    totalDealt_ += records_[k].dealt;
    // The strict comparison leaves worst_ at -1 when nothing was received and gives a tie to the
    // lower index.
    if (records_[k].received > largest) {
      largest = records_[k].received;
      worst_ = k;
    }
  }
}

void DamageRecordTable::AddDamage(int carIndex, int, float first, float second) {
  frameSums_[0] += first;
  frameSums_[1] += second;
  worst_ = carIndex;
}

}  // namespace KGAME
