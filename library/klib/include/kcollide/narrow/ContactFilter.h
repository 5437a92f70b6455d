#pragma once
// Pruning of a body's contacts before contact joints are made: the compound
// filter drops contacts of compounds that lie on the wrong side or whose
// bodies do not approach; the reduction keeps at most five that span the
// contact area. Both work on Contact arrays and return the new count.

#include "kcollide/narrow/Contact.h"

namespace KC {

class Body;

// body2 null: contacts with the static world. Kept contacts move to the front in order.
int FilterCompoundContacts(Contact* contacts, int count, const Body& body1, const Body* body2);
int FilterContactsBothCompound(Contact* contacts, int count, const Body& body1, const Body& body2);
// sign +1 when the flagged body is body 1, -1 when it is body 2.
int FilterContactsOneCompound(Contact* contacts, int count, const Body& flagged, const Body& other, float sign);

// The deepest contact and the outermost along two tangents; `out` must not
// overlap `in`. A maximum below 5 keeps the deepest only.
int ReduceContacts(Contact* out, int maxCount, const Contact* in, int count);

}  // namespace KC
