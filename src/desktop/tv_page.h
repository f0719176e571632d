#pragma once

#include <string>
#include <vector>

class QWidget;

namespace nemra::desktop
{

class Ui;

// Asks the service for its home-network addresses and makes the page telling how to connect
// the TV the whole stack. Never cached: the addresses may have changed since the last visit.
void showTV(Ui& ui);
// The page for the addresses (in the service's order of preference), or the advice to open the
// service to the network when it listens on loopback only.
QWidget* tvPage(const std::vector<std::string>& addrs, bool loopback);
// The port of the first address, "9200" when there is none to take.
std::string port(const std::vector<std::string>& addrs);

} // namespace nemra::desktop
