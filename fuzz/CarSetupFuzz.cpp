// A car's physics description and its upgrades, loaded from a binary
// database built from listing text: the sample listing with fuzzed lines put
// in place of its own (first byte even) or with the fuzzed bytes XORed over
// it at a chosen place (first byte odd). Every refusal must name a table or
// a key, and a loaded car must configure and estimate without a fault.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "kcore/database/LiteDb.h"
#include "kcore/database/LiteDbListing.h"
#include "kcore/property/PropertyPool.h"
#include "kgame/car/drivetrain/Drivetrain.h"
#include "kgame/car/setup/CarPerformance.h"
#include "kgame/car/setup/CarPhysicsSetup.h"
#include "kgame/car/setup/CarTireTables.h"

namespace {

// A refusal that names nothing is a fault of the loader.
bool CheckNamed(const char*, int, const char* message) {
  // A quote mark in the message is taken as the sign that it names something. The text is printed
  // before the abort, since the abort alone would not show which refusal it was.
  if (!std::strchr(message, '\'')) {
    std::fprintf(stderr, "unnamed refusal: %s\n", message);
    std::abort();
  }
  return false;
}

// Applies the edits one line at a time to a growing copy of the sample, so a later edit sees the
// earlier ones. A path already listed has its line replaced, an unknown path is added at the end,
// and a value of "-" removes the line: "A.B 5" replaces "A.B 3", and "A.B -" drops it.
std::string ReplaceLines(const std::string& sample, const std::string& edits) {
  std::istringstream in(edits);
  std::string result = sample;
  std::string line;
  while (std::getline(in, line)) {
    const std::string path = line.substr(0, line.find(' '));
    if (path.empty()) continue;
    // The newline before and the space after make the whole path match, so an edit of "A.B"
    // touches neither "X.A.B" nor "A.BC".
    const std::string key = "\n" + path + " ";
    const std::size_t at = result.find(key);
    const std::string replacement = line.substr(path.size()) == " -" ? "" : line + "\n";
    if (at == std::string::npos) {
      result += replacement;
    } else {
      const std::size_t end = result.find('\n', at + 1);
      // The newline found at the front stays and the one at the end goes with the old line, as the
      // replacement brings its own. With at 10 and end 20 the ten characters 11 to 20 are
      // replaced.
      result.replace(at + 1, end == std::string::npos ? std::string::npos : end - at, replacement);
    }
  }
  return result;
}

KGAME::CarUpgradePart Part(const char* slot, const char* core, float factor, bool top = true) {
  KGAME::CarUpgradePart part;
  part.Name = slot;
  part.Slot = slot;
  part.CorePart = core;
  part.InTopSlot = top ? 1 : 0;
  part.Durability = 50.0f;
  part.Power = 0.05f;
  part.Heat = -3;
  // The curve gets a single key at zero, so the factor is the only value it is built from.
  part.PerformanceDegradation.AddKey(0.0f, factor);
  return part;
}

class Host final : public KGAME::DrivetrainHost {
 public:
  float GetThrottle() const override { return 1.0f; }
  float GetBrake() const override { return 0.0f; }
  float GetHandBrake() const override { return 0.0f; }
  float GetSpeed() const override { return 10.0f; }
  float GetForwardSpeed() const override { return 10.0f; }
  // Null is the answer for a slot outside 0 to 3, which keeps callers from reaching past the
  // array.
  KGAME::Tire* GetTire(int slot) override { return slot >= 0 && slot < 4 ? &tires[slot] : nullptr; }
  KGAME::Tire tires[4];
};

// Loads one car, with or without four fixed upgrade parts, and runs it through the drivetrain, the
// estimates and the tire tables. The parts are set before loading, and one of them is left out of
// the top slot so that both cases occur.
void Exercise(KCORE::LiteDb* root, const char* car, int variant, const char* aids, bool upgrades) {
  KGAME::CarPhysicsSetup setup;
  if (upgrades) {
    KGAME::CarPartList parts;
    parts.Add(Part("Engine", "Data.CoreParts.Engine.SportCams", 0.8f));
    parts.Add(Part("Gearbox", "Data.CoreParts.Gearbox.CloseRatio", 0.9f));
    parts.Add(Part("Tires", "Data.CoreParts.Tires.Semislick", 1.0f));
    parts.Add(Part("Exhaust", "Data.CoreParts.Body.Lightweight", 0.5f, false));
    setup.SetParts(parts);
  }
  // Damaged data may well be refused, so this ends the run quietly. Nothing below may work on a
  // setup that did not both load and take its upgrades.
  if (!setup.LoadFrom(root, car, variant, "", aids) || !setup.ApplyUpgrades()) return;
  Host host;
  KGAME::Drivetrain drivetrain;
  // The host is declared before the drivetrain that is given its address, so it is destroyed after
  // it.
  drivetrain.SetHost(&host);
  drivetrain.ConfigureWhole(setup);
  drivetrain.RequestGear(1, false);
  // The loop covers 64 steps of 0.0025 s, or 0.16 s in all. In each one torque is handed out
  // before the tires and then the drivetrain are integrated, and at step 20 the gear the gearbox
  // itself proposes is requested.
  for (int i = 0; i < 64; ++i) {
    if (i == 20) drivetrain.gearbox.RequestGear(drivetrain.gearbox.ShouldShift());
    drivetrain.DistributeTorque(0.0025f);
    for (KGAME::Tire& tire : host.tires) tire.Integrate(0.0025f);
    drivetrain.Integrate(0.0025f);
  }
  drivetrain.ResetToSpeed(20.0f);
  drivetrain.ApplyNetworkState(300.0f, 2, 3, 1.0f);
  KGAME::RunAccelerationTest(setup, drivetrain, 300);
  KGAME::GetEstimatedTopSpeed(setup, drivetrain);
  drivetrain.engine.GetMaxPowerKw();
  KGAME::CarTireTables tables;
  if (tables.ApplyTireSetup(setup) && tables.BuildAxleSuspension(setup)) {
    // Only the first four entries are filled, and the other eight are null.
    KGAME::Tire* tires[12] = {&host.tires[0], &host.tires[1], &host.tires[2], &host.tires[3]};
    tables.UpdateMassDependentValues(setup, setup.Mass * 1.1f, tires, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> sampleBytes = fuzz::SourceFile("data/database/Game.listing");
  static const std::string sample(sampleBytes.begin(), sampleBytes.end());
  static KCORE::PropertyPool pool;
  KCORE::PropertyPool::MakeCurrent(&pool);
  KCORE::SetFatalErrorHandler(&CheckNamed);
  // The odd mode reads three bytes before its data, so shorter input is turned away for both
  // modes.
  if (size < 3) return 0;
  std::string listing;
  if (!(data[0] & 1)) {
    listing = ReplaceLines(sample, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } else {
    listing = sample;
    // Two bytes choose a place in steps of 16, wrapped to the length of the listing: bytes 1 and 2
    // give 258 * 16 = 4128 before the wrap. The loop below stops at the end of the listing, so its
    // length never changes.
    const std::size_t at = ((static_cast<std::size_t>(data[1]) << 8 | data[2]) * 16) % listing.size();
    for (std::size_t i = 3; i < size && at + i - 3 < listing.size(); ++i) listing[at + i - 3] ^= static_cast<char>(data[i]);
  }
  KCORE::LiteDbWriter writer;
  std::string error;
  if (!KCORE::ReadLiteDbListing(listing, writer, &error)) return 0;
  std::vector<uint8_t> bytes = writer.Build(&error);
  if (bytes.empty()) return 0;
  std::unique_ptr<KCORE::LiteDbImage> image = KCORE::LiteDbImage::FromBytes(std::move(bytes), &error);
  if (!image) return 0;
  // The first byte also carries the switches. 0x2E, for example, picks line edits, turns on both
  // aids, takes variant 1 of the coupe without the aids path and gives the wagon its upgrades.
  pool.SetValue<bool>(KCORE::PropertyPath("Fuzz.Aids.ABS"), (data[0] & 2) != 0);
  pool.SetValue<bool>(KCORE::PropertyPath("Fuzz.Aids.SteeringAid"), (data[0] & 4) != 0);
  Exercise(image->GetRoot(), "Data.Cars.Coupe", (data[0] >> 3) & 1, (data[0] & 16) ? "Fuzz.Aids" : "", true);
  Exercise(image->GetRoot(), "Data.Cars.Wagon", 0, "", (data[0] & 32) != 0);
  return 0;
}
