// File-name pattern matching with "*" and "?", without regard to ASCII case.
#pragma once
#include <string_view>

#include "core/export.h"

// True when name matches pattern. "*" takes the first occurrence of the literal run after it
// (up to 129 characters) and never tries a later one, so "*.txt" does not match "a.txt.txt";
// "*" also swallows any "?" that follow it. Time grows linearly with the name (times the literal
// run). Null: no match.
QN_API bool aMatchesWildcards(const char* pattern, const char* name);
// The same for a pattern and a name already in ASCII lower case, without copying either: for
// callers that test one name against many patterns.
QN_API bool aMatchesLowerWildcards(std::string_view pattern, std::string_view name);
