// src/tags/tags.h
#pragma once

#include <string_view>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::tags {

//! True when the log at `path` carries a tag whose `no_auto_upload` is 1
//! (NULL counts as 0): such a log is never uploaded automatically. Blocking.
//! Fails with the database's text.
Result<bool> has_no_upload_tag(sqlite::Connection& connection, std::string_view path);

}  // namespace brenk::tags
