#pragma once

namespace nemra::desktop
{

class Ui;

// Gives each section button its page builder and starts the home page load.
void installSections(Ui& ui);

} // namespace nemra::desktop
