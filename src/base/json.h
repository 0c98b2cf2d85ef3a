// The JSON value type of commands and replies.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace corvale {

// Objects keep their keys in insertion order: replies list their keys in a fixed order.
using Json = nlohmann::ordered_json;

// The compact text of a value. Never throws: bytes that are not UTF-8 inside strings (a
// file name from disk, say) become U+FFFD instead of failing the whole reply.
std::string dump_json(const Json& value);

}  // namespace corvale
