// src/support/child_env.h
// What a child started with posix_spawn is handed: an environment made from
// our own, and NULL-ended pointer arrays over texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brenk {

//! "KEY=value" entries of this process's environment, with each of `extra`
//! replacing an entry of the same name or added at the end.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra);

//! Pointers to `texts` followed by a null pointer, as argv and envp want
//! them; valid while `texts` is neither changed nor destroyed.
std::vector<char*> null_ended_pointers(std::vector<std::string>& texts);

}  // namespace brenk
