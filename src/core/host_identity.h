// Facts about this computer (name, LAN address; both cached briefly) and
// about a request's sender.
#pragma once
#include <string>

std::string computerName();   // 60 s cache; "MyPC" when nothing is known
std::string localIP();        // 15 s cache; "127.0.0.1" when there is no route
std::string localURL();       // "http://" + localIP() + ":8899"
// The sender's address of a request's remote address ("ip:port" or
// "[v6]:port"), with an IPv4-mapped prefix "::ffff:" dropped.
std::string clientIP(const std::string& remote_addr);
bool isLoopbackIP(const std::string& text);

// For tests: forget both caches.
void resetHostIdentityCaches();
