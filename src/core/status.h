// The status answer by which phones and other desktops recognise the service.
#pragma once
#include <string>

#include "core/json_rules.h"

inline constexpr const char* kVersion = "3.2.0";
inline constexpr const char* kServiceWord = "Ferrolink";
inline constexpr const char* kOSName = "Linux";
inline constexpr int kServicePort = 8899;

// {"ip","name","ok","os","port","recv_dir","service","topc_dir","version"}
Json statusMap();
// statusMap() encoded, reused for up to a second.
std::string statusBody();
