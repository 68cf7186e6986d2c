// The frame's search within the shown page.
#include "Tracelens/TracelensFrm.h"

int64_t CTracelensFrm::FindInPageForward(bool, const std::string&) { return -1; }

int64_t CTracelensFrm::FindInPageBackward(bool, const std::string&) { return -1; }
