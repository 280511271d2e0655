#pragma once
// The comments of live MIDI configurations and harmonisations are typed in
// the editor on the message thread, while a host may save the state on a
// thread of its own. Every read and write of a comment holds this lock, and
// so does a whole state save (both its passes, counting and writing), so a
// save never copies a comment while it is replaced and both passes see the
// same text. It is recursive: the save takes it, then the comments it writes
// take it again. Nothing waits for anything else while holding it, and the
// audio thread never takes it.
#include <mutex>

namespace OMVELA {

std::recursive_mutex& commentLock();
using CommentGuard = std::lock_guard<std::recursive_mutex>;

} // namespace OMVELA
