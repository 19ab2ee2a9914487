#pragma once
// A named place in firmware code where a host test may let an interrupt arrive, so that a
// race between contexts is shown deterministically. Costs nothing in the target build.
#if FW_TARGET
#define FW_PREEMPT_POINT(name) ((void)0)
#else
namespace fw::host {
void preempt_point(const char* name);
}
#define FW_PREEMPT_POINT(name) (::fw::host::preempt_point(name))
#endif
