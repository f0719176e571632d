#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

#include "support/sandbox.h"

namespace nemra::test
{

// Points the user's configuration folder (where mpv's resume files go) at a sandbox for as
// long as it lives.
class ConfigHome
{
public:
    ConfigHome();
    ~ConfigHome();
    ConfigHome(const ConfigHome&) = delete;
    ConfigHome& operator=(const ConfigHome&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return box_.path(); }

private:
    Sandbox box_;
    std::optional<std::string> old_;
};

// Writes an executable shell script.
void writeScript(const std::filesystem::path& file, const std::string& body);

// The visible information box among window's children, or null.
QMessageBox* shownBox(QWidget* window);
// The texts of a dialog's labels, one a line.
QString labelsOf(QWidget* w);

} // namespace nemra::test
