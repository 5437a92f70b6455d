// Record types of the online storage service's requests and replies, in
// registration order.

#include "RecordCatalogue.h"

namespace KCORE {
namespace RecordCatalogue {
namespace {

// Defines a record that serves as an element of other records: a field list closed by End(), its
// RecordType, and a handle whose second member is null. The handle is what an Arr field names, so
// it has to exist even though kSteps leaves it out; maybe_unused covers a type that no Arr names.
// The size is written by hand and must equal the sum of the field sizes, because images are
// allocated by it while the fields are walked by their own sizes. In tnop two strings of 16 bytes
// give 32.
#define K_RECORD(var, tag, version, size, ...)                                    \
  constinit const RecordField var##Fields[] = {__VA_ARGS__, End()};             \
  constinit RecordType var##Type = Type(tag, version, size, var##Fields);       \
  [[maybe_unused]] constinit RecordTypeHandle var##Handle = {&var##Type, nullptr};

// Defines a record that can be found by its tag as a whole record and can also be an element, as
// itst is in ntfc. It differs from K_RECORD in the handle's second member, an empty string instead
// of null, and in its partner K_ROOT_TYPE, which passes the handle on for registration. An example
// of the size sum is nptk: 16 for the blob, 4 for userId and 4 for the padding make 24. The
// padding keeps the size a multiple of 8, so that pointers in the next array element stay aligned.
#define K_ROOT(var, tag, version, size, ...)                                      \
  constinit const RecordField var##Fields[] = {__VA_ARGS__, End()};             \
  constinit RecordType var##Type = Type(tag, version, size, var##Fields);       \
  constinit RecordTypeHandle var##Handle = {&var##Type, ""};

// The last entry, -1 with a null name, ends the list in place of a count, so new entries go before
// it. Values 8 and 9 share the name gift_periodic: the number tells them apart but the name does
// not, so code that goes from a name back to a number cannot count on a unique match. The numbers
// are what the records carry, so an existing entry cannot be renumbered without changing the
// meaning of stored or transmitted sets.
constinit const RecordEnumEntry kItemSetTypeEntries[] = {
    {0, "purchases"},           {1, "purchases_recovered"},   {2, "prize_spiritrace_pickup"},
    {3, "prize_spiritchallenge"}, {4, "prize_timedchallenge"}, {5, "reward_user_level_up"},
    {6, "reward_vehicle_level_up"}, {7, "reward_offline_ghost"}, {8, "gift_periodic"},
    {9, "gift_periodic"},       {10, "gift_customer_service"}, {-1, nullptr}};
// Wraps the list so that an Enum field can refer to it; itst, cits and clis share this one table.
// An Enum field takes 4 bytes in the image, as the size of cits shows, so the record holds the
// number and not the text.
constinit const RecordEnumTable kItemSetType = {kItemSetTypeEntries};

// Field order is layout: the offsets in memory and the order in the stream both follow the list,
// so inserting, removing or moving a field changes the format under the same tag and version. An
// element type has to stand above the record whose Arr names its handle, or the name is not yet
// declared. Two records carry the tag ttrq at version 0, ttrqLanguage with 24 bytes and ttrqActive
// with 4; tag and version do not tell them apart, only their variables do. pvst shows mixed
// widths: 16 + 4 + 8 + 12 + 4 + 4 bytes make its 48.
K_RECORD(tnop, "tnop", 0, 32, Str("name"), Str("value"))
K_ROOT(tnrp, "tnrp", 0, 24, Arr("tuningOptions", tnopHandle))
K_RECORD(item, "item", 0, 4, I32("itemId"))
K_RECORD(itnw, "itnw", 0, 8, I32("itemId"), I32("count"))
K_ROOT(itst, "itst", 0, 128, Enum("type", kItemSetType), I32("typeDefinedValue"), Arr("repairKits", itnwHandle),
       Arr("xpboost", itnwHandle), Arr("vehicles", itnwHandle), Arr("boosters", itnwHandle),
       Arr("garageslots", itnwHandle))
K_ROOT(cits, "cits", 0, 4, Enum("type", kItemSetType))
K_ROOT(clis, "clis", 0, 8, I32("userId"), Enum("type", kItemSetType))
K_ROOT(bdat, "bdat", 0, 16, Blob("data"))
K_RECORD(usid, "usid", 0, 32, I64("steamId"), I64("xuid"), Str("PSNetworkOnlineId"))
K_ROOT(lgrq, "lgrq", 0, 88, I32("serverVersion"), I32("clientPlatform"), I64("steamId"), I64("xuid"),
       Str("PSNetworkOnlineId"), Str("userName"), Blob("Ticket"), Blob("recoveryTicket"))
K_ROOT(urif, "urif", 0, 40, Str("userEmail"), Str("userLang"), I32("skipReg"), I32("contactApproval"))
K_ROOT(urir, "urir", 0, 24, I32("isRegistered"), I32("isRegSkipped"), Str("userEmail"))
K_ROOT(nptk, "nptk", 0, 24, Blob("Ticket"), I32("userId"), Pad(4))
K_RECORD(uitp, "uitp", 0, 8, I32("id"), I32("type"))
K_RECORD(uitm, "uitm", 0, 48, Str("name"), Arr("props", uitpHandle), I32("id"), Pad(4))
K_ROOT(ttus, "ttus", 0, 48, Str("userName"), I32("userId"), I32("challengeRank"), I32("userLevel"),
       I32("vehicleLevel"), I32("vehicleId"), I8("vehicleUpgradeAccel"), I8("vehicleUpgradeBoost"),
       I8("vehicleUpgradeStrength"), I8("vehicleUpgradeSpeed"), I32("challengeTime"), I32("prizeClaimed"))
K_RECORD(tcpd, "tcpd", 0, 12, I32("vehicleId"), I32("boosterCount"), I32("range"))
K_ROOT(ttst, "ttst", 0, 104, I32("challengeId"), I32("trackId"), I32("timeRemaining"), I32("emblemId"),
       Str("trackName"), Str("challengeName"), Arr("prizeDescriptions", tcpdHandle), Arr("userStates", ttusHandle),
       I8("finalized"), I8("prizeWon"), I8("prizeClaimed"), Pad(1), I32("artificialTimeDelay"))
K_ROOT(ttrqLanguage, "ttrq", 0, 24, I32("userId"), I32("challengeId"), Str("language"))
K_ROOT(ttrt, "ttrt", 0, 16, I32("userId"), I32("challengeId"), I32("vehicleId"), I32("time"))
K_ROOT(ttrqActive, "ttrq", 0, 4, I32("active"))
K_ROOT(tttl, "tttl", 0, 12, I32("threshold1"), I32("threshold2"), I32("threshold3"))
K_RECORD(rars, "rars", 0, 16, I32("position_1_reward_count"), I32("position_2_reward_count"),
         I32("position_3_reward_count"), I32("participation_award"))
K_RECORD(sccf, "sccf", 0, 56, Str("challengeTrackName"), Arr("challengePrizeVehicleIds", itemHandle),
         I32("challengeTrack"), I32("challengeEmblemId"), I32("challengeMaxOpponents"), Pad(4))
K_RECORD(pvst, "pvst", 0, 48, I32("vehicleId"), I32("count"), I32("level"), I32("points"), I8("topspeed"),
         I8("acceleration"), I8("boost"), I8("strength"), I32("pendingUpgrades"), I32("nextLevelTargetPoints"),
         I16("repairCost"), I16("sacrificeValue"), I16("autoConvertValue"), I16("pendingChallenge"), I16("source"),
         I16("garageSlot"), I8("basetopspeed"), I8("baseacceleration"), I8("baseboost"), I8("basestrength"),
         I32("baseSacrificeValue"))
K_RECORD(pbst, "pbst", 0, 8, I32("boosterId"), I32("count"))
K_ROOT(urst, "urst", 0, 136, I32("userRank"), I32("userPoints"), I32("rankUpPointsThreshold"),
       I32("maxAvailableVehicles"), I32("emergencyRepairVehicle"), I32("repairkits"), I64("freegift_time"),
       I64("xpboost_time"), F32("xpboost_mult"), I32("freegift_pendingrace"), Arr("vehicles", pvstHandle),
       Arr("boosters", pbstHandle), Arr("userItems", uitmHandle), I32("userRankMax"), I32("tracksUnlockedCount"),
       I32("garageslots"), Pad(4))
K_ROOT(ntfc, "ntfc", 0, 176, Arr("claimableItemsSets", citsHandle), Arr("newItemsSets", itstHandle),
       Arr("userRights", urstHandle), Arr("tuningOptions", tnopHandle), Arr("raceRewardState", rarsHandle),
       Arr("spiritChallengeConfig", sccfHandle), Arr("userRegInfo", urirHandle), I32("userId"), Pad(4))
K_ROOT(usrq, "usrq", 0, 4, I32("userId"))
K_ROOT(usic, "usic", 0, 32, Arr("claimedItems", itstHandle), I32("userId"), Pad(4))
K_ROOT(raco, "raco", 0, 28, I32("userId"), I32("raceType"), I32("boosterId"), I32("vehicleId"), I32("boosterId"),
       I32("isRetry"), I32("timedChallengeId"))
K_ROOT(racm, "racm", 0, 80, Arr("userRights", urstHandle), Arr("accumulatedPrizeVehicles", itemHandle),
       Arr("potentialPrizeVehicles", itemHandle), I32("raceId"), Pad(4))
K_ROOT(rare, "rare", 0, 120, I32("userId"), I32("vehicleId"), I32("raceType"), I32("endCondition"), I32("position"),
       I32("points"), I32("time"), I32("timedChallengeId"), Arr("vehiclePlacing", itemHandle),
       Arr("prizeVehicleIds", itemHandle), Arr("ghostOwnerIds", itemHandle), Str("language"))
K_ROOT(rprq, "rprq", 0, 8, I32("userId"), I32("vehicleId"))
K_ROOT(vhsc, "vhsc", 0, 16, I32("userId"), I32("vehicleId"), I32("count"), I32("fromGarage"))
K_ROOT(vgsr, "vgsr", 0, 12, I32("userId"), I32("vehicleId"), I32("slot"))
K_ROOT(vhup, "vhup", 0, 24, I32("userId"), I32("vehicleId"), I32("topspeed"), I32("accel"), I32("boost"),
       I32("strength"))
K_ROOT(gid, "gid", 0, 16, I32("ghostId"), I32("kstorageUserId"), I32("trackId"), I32("division"))
K_ROOT(gnfo, "gnfo", 0, 88, I32("ghostId"), I32("kstorageUserId"), Str("userName"), I32("trackId"), I32("division"),
       I32("userRank"), I32("ghostTime"), Str("ghostCarPath"), I32("ghostCarSkin"), I32("ghostCarId"),
       I32("ghostCarLevel"), I32("ghostCarUpgradeTopSpeed"), I32("ghostCarUpgradeAcceleration"),
       I32("ghostCarUpgradeBoostPower"), I32("ghostCarUpgradeStrength"), I32("cardId"))
K_ROOT(gdat, "gdat", 0, 32, Blob("ghostData"), I32("ghostId"), I32("kstorageUserId"), I32("trackId"),
       I32("uncompressedSize"))
K_ROOT(gdrq, "gdrq", 0, 48, Arr("ghostInfo", gnfoHandle), Arr("ghostData", gdatHandle))
K_ROOT(girq, "girq", 0, 40, Arr("friends", usidHandle), I32("kstorageUserId"), I32("trackId"), I32("division"),
       Pad(4))
K_ROOT(girs, "girs", 0, 24, Arr("ghostInfo", gnfoHandle))
K_ROOT(gres, "gres", 0, 8, I32("kstorageUserId"), I32("racePosition"))
K_ROOT(ogre, "ogre", 0, 24, Arr("ghostResults", gresHandle))
K_RECORD(stva, "stva", 0, 20, I32("enumID"), I32("type"), I32("intValue"), F32("floatValue"), I32("download"))
K_RECORD(stgr, "stgr", 0, 40, Str("name"), Arr("values", stvaHandle))
K_ROOT(strq, "strq", 0, 32, Arr("groups", stgrHandle), I32("userId"), Pad(4))
K_ROOT(strs, "strs", 0, 24, Arr("groups", stgrHandle))
K_ROOT(enfo, "enfo", 0, 8, I32("slotIndex"), I32("trackId"))
K_ROOT(cirs, "cirs", 0, 24, Arr("eventInfos", enfoHandle))
K_ROOT(cnrq, "cnrq", 0, 24, I32("pageIndex"), I32("userId"), Str("language"))
K_ROOT(cnfo, "cnfo", 0, 96, Str("trackName"), Blob("emblemImage"), I32("careerSlot"), I32("trackId"),
       I32("emblemId"), I32("playerGlobalRank"), I32("playerRankChange"), I32("playerPersonalBest"),
       I32("playerCommonTime"), I32("playerUncommonTime"), I32("playerRareTime"), I32("playerMythicTime"),
       I32("playerCommonRank"), I32("playerUncommonRank"), I32("playerRareRank"), I32("playerMythicRank"),
       I32("locked"), Pad(4))
K_ROOT(cnrs, "cnrs", 0, 32, Arr("slotInfos", cnfoHandle), I32("lastPage"), Pad(4))
K_ROOT(trrq, "trrq", 0, 4, I32("trackId"))
K_ROOT(trrs, "trrs", 0, 24, Blob("trackData"), I32("uncompressedSize"), Pad(4))
K_ROOT(lbrq, "lbrq", 0, 48, Arr("friends", usidHandle), I32("kstorageUserId"), I32("trackId"), I32("division"),
       I32("listSize"), I32("leaderboardOffset"), Pad(4))
K_ROOT(lbit, "lbit", 0, 48, Str("userName"), I32("trackId"), I32("division"), I32("globalRank"),
       I32("divisionRank"), I32("kstorageUserId"), I32("mainValue"), I32("additionalValue"), I32("lookupId"))
K_ROOT(lbrs, "lbrs", 0, 32, I32("requestedOffset"), I32("leaderboardSize"), Arr("leaderboardItems", lbitHandle))
K_ROOT(ogrq, "ogrq", 0, 4, I32("kstorageUserId"))
K_ROOT(ogrs, "ogrs", 0, 16, I32("offlineGhostScore"), I32("previousScore"), I32("offlineGhostScoreToPrize"),
       I32("isPrizeAvailable"))
K_ROOT(devr, "devr", 0, 8, I32("userId"), I32("resetUserData"))
K_ROOT(empt, "empt", 0, 4, I32("emptyId"))
K_ROOT(kshi, "kshi", 1, 24, Str("session id"), I32("response lut index"), Pad(4))
K_ROOT(ksho, "ksho", 1, 24, Str("session id"), I32("error"), Pad(4))

#undef K_RECORD
#undef K_ROOT

#define K_TYPE(var) {&var##Type, nullptr, nullptr}
#define K_ROOT_TYPE(var) {&var##Type, &var##Handle, nullptr}

const Step kSteps[] = {
    K_TYPE(tnop),          K_ROOT_TYPE(tnrp),  K_TYPE(item),        K_TYPE(itnw),      K_ROOT_TYPE(itst),
    K_ROOT_TYPE(cits),     K_ROOT_TYPE(clis),  K_ROOT_TYPE(bdat),   K_TYPE(usid),      K_ROOT_TYPE(lgrq),
    K_ROOT_TYPE(urif),     K_ROOT_TYPE(urir),  K_ROOT_TYPE(nptk),   K_TYPE(uitp),      K_TYPE(uitm),
    K_ROOT_TYPE(ttus),     K_TYPE(tcpd),       K_ROOT_TYPE(ttst),   K_ROOT_TYPE(ttrqLanguage),
    K_ROOT_TYPE(ttrt),     K_ROOT_TYPE(ttrqActive), K_ROOT_TYPE(tttl), K_TYPE(rars),   K_TYPE(sccf),
    K_TYPE(pvst),          K_TYPE(pbst),       K_ROOT_TYPE(urst),   K_ROOT_TYPE(ntfc), K_ROOT_TYPE(usrq),
    K_ROOT_TYPE(usic),     K_ROOT_TYPE(raco),  K_ROOT_TYPE(racm),   K_ROOT_TYPE(rare), K_ROOT_TYPE(rprq),
    K_ROOT_TYPE(vhsc),     K_ROOT_TYPE(vgsr),  K_ROOT_TYPE(vhup),   K_ROOT_TYPE(gid),  K_ROOT_TYPE(gnfo),
    K_ROOT_TYPE(gdat),     K_ROOT_TYPE(gdrq),  K_ROOT_TYPE(girq),   K_ROOT_TYPE(girs), K_ROOT_TYPE(gres),
    K_ROOT_TYPE(ogre),     K_TYPE(stva),       K_TYPE(stgr),        K_ROOT_TYPE(strq), K_ROOT_TYPE(strs),
    K_ROOT_TYPE(enfo),     K_ROOT_TYPE(cirs),  K_ROOT_TYPE(cnrq),   K_ROOT_TYPE(cnfo), K_ROOT_TYPE(cnrs),
    K_ROOT_TYPE(trrq),     K_ROOT_TYPE(trrs),  K_ROOT_TYPE(lbrq),   K_ROOT_TYPE(lbit), K_ROOT_TYPE(lbrs),
    K_ROOT_TYPE(ogrq),     K_ROOT_TYPE(ogrs),  K_ROOT_TYPE(devr),   K_ROOT_TYPE(empt), K_ROOT_TYPE(kshi),
    K_ROOT_TYPE(ksho),
};

#undef K_TYPE
#undef K_ROOT_TYPE

}  // namespace

// Takes the length from the array, so a new line in kSteps needs no count elsewhere. A new record
// needs both its definition above and a step: K_TYPE for a K_RECORD, with a null handle, and
// K_ROOT_TYPE for a K_ROOT. If no handle is registered, a search for the root by tag finds nothing
// and CreateRecord reports the tag as unknown. Order counts where tag and version are equal:
// registered in this order, ttrqLanguage is what FindLatest keeps as the first root, while Find
// returns the last type, ttrqActive.
void RegisterOnlineRecords() { RegisterSteps(kSteps, sizeof kSteps / sizeof kSteps[0]); }

}  // namespace RecordCatalogue
}  // namespace KCORE
