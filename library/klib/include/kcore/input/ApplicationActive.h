#pragma once
// Whether the application has the focus; input controllers ignore the
// keyboard and mouse while it is inactive.

namespace KCORE {

void SetApplicationActive(bool active);
bool IsApplicationActive();

}  // namespace KCORE
