#pragma once

#include <QString>

// The host name without its public suffix ("www.shop.co.uk" gives "shop",
// "co.uk" gives ""), looked up in the Public Suffix List carried as the program
// resource "PSL". Every list line is matched as plain text: wildcard ("*.")
// and exception ("!") rules only match themselves. A host with no known
// suffix comes back whole. The list is read on the first call; a missing
// resource raises EResNotFound. Safe on any thread.
QString GetDomainWithoutSuffix(const QString &AHost);
