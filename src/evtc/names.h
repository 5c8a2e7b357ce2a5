// src/evtc/names.h
// Names of the event kinds and named values, as written in the documents.
#pragma once

#include <string_view>

#include "evtc/event_kind.h"

namespace brenk::evtc::detail {

std::string_view name_of(AffinityType value);
std::string_view name_of(ActivationType value);
std::string_view name_of(StrikeResult value);
std::string_view name_of(BuffCycle value);
std::string_view name_of(BuffDamageResult value);
std::string_view name_of(WeaponSet value);
std::string_view name_of(BreakbarStatus value);
std::string_view name_of(MarkerType value);
std::string_view name_of(GameLanguage value);
std::string_view name_of(Profession value);
std::string_view name_of(Specialization value);
std::string_view name_of(BuffRemoveType value);
std::string_view name_of(BuffApplyType value);
std::string_view name_of(GuidContentType value);

}  // namespace brenk::evtc::detail
