// The changing part of a simulated host: files under "<host folder>/state/".
//
// Several processes (plug-in, engine child, service, mount program) share one host folder, so every
// state file is changed the same way: under an exclusive lock on its lock file ("<name>.lock"
// beside it, flock), the new text is written to a temporary file in the same folder, synced, and
// renamed over the old one. A reader therefore sees the old text or the new one, never a mix, and
// needs no lock. Every writer of state uses update_state; nothing writes a state file in place.
//
// Names are relative to state/ and may hold folders ("scm/services.xml"); "." , ".." and empty
// elements are refused. Threads: any; writers in one process serialise on the same lock file.
#pragma once

#include <functional>
#include <string>

namespace host {

// The text of state/<name> of `folder`. False when the file does not exist or cannot be read (the
// Windows last error is set); `text` is then empty.
bool read_state(const std::string& folder, const std::string& name, std::string& text);

// Changes state/<name>: `change` receives the current text ("" when the file is missing) and edits
// it in place; returning false leaves the file as it was. Creates state/ and its folders as needed.
// False with the Windows last error set when the lock, the write or the rename fails (the old file
// is then untouched).
bool update_state(const std::string& folder, const std::string& name, const std::function<bool(std::string&)>& change);

}  // namespace host
