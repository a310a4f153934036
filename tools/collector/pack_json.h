// Decoded packs and values as JSON, the form in which the collector prints
// everything the agent sends.
//
// A pack: {"type": "SMDiskPerfPack", "code": 12289,
//          "header": {"pcode": .., "oid": .., "okind": 0, "onode": 0, "time": ..},
//          "fields": {...}}
// Fields keep the names of the pack's own fields. A field that carries a text
// hash is {"hash": h, "text": "..."} (or {"hash": h} while the text is
// unknown); IPv4 numbers are dotted text. Values map to JSON naturally (maps to
// objects, lists and arrays to arrays, numbers, texts, booleans, null); the
// types JSON lacks are one-key objects: {"blob": "<hex>"}, {"ip4": "a.b.c.d"},
// {"hash": h, "text": ...} for a text hash value.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "collector/text_table.h"
#include "lang/pack/pack.h"
#include "lang/value/value.h"

namespace ostrel::collector {

nlohmann::json ValueToJson(const Value* value, const TextTable* texts = nullptr);
inline nlohmann::json ValueToJson(const ValuePtr& value, const TextTable* texts = nullptr) {
  return ValueToJson(value.get(), texts);
}

// `texts` resolves hashes; null prints hashes alone.
nlohmann::json PackToJson(const Pack& pack, const TextTable* texts = nullptr);

// "ParamPack", "SMBasePack", ...; "SMExtension" and "ExtensionPack" by the
// object's own type.
std::string PackTypeName(const Pack& pack);

// The JSON number of a float: its shortest decimal form, so that 0.1f prints
// as 0.1 and reads back as the same float.
nlohmann::json FloatJson(float v);

// Lower-case hex of the bytes.
std::string HexText(const std::uint8_t* data, std::size_t len);

}  // namespace ostrel::collector
