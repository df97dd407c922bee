#pragma once

#include "StrList.h"

#include <QString>
#include <cstdint>

// Address patterns: "[1-20]", "[01-10:2]" and "[a-zz]" ranges, "{cat,dog}"
// sets, and "[#n]" for the value chosen for the n-th expanded element.

// Appends to Output every URL that Pattern stands for. Count (in/out) counts
// the range values produced; Depth numbers the element being expanded (callers
// pass 1). The whole expansion is measured first: one that would go beyond
// 10,000,000 range values or URLs raises "10,000,000 limit is reached!" and
// appends nothing; a step below 1 raises "Invalid step value (%d)".
void ExpandFuskerUrl(TStrList &Output, const QString &Pattern, int32_t &Count, int32_t Depth);

// The next alphanumeric value: "az" -> "ba", "Zz" -> "AAa", "99" -> "100".
QString IncAlnum(const QString &Text);
