/*
 * Redirects an environment variable to a temporary folder until the object dies, writes runnable
 * shell scripts, and searches a window's child widgets for visible message boxes and label texts.
 */
#include "playback_support.h"

#include <QStringList>

namespace nemra::test
{

ConfigHome::ConfigHome()
{
    if (const char* v = std::getenv("XDG_CONFIG_HOME"))
        old_ = v;
    setenv("XDG_CONFIG_HOME", box_.path().c_str(), 1);
}

ConfigHome::~ConfigHome()
{
    // An unset variable is not the same as an empty one, so the absent case is kept apart and put
    // back by removing the variable.
    if (old_)
        setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

void writeScript(const std::filesystem::path& file, const std::string& body)
{
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

QMessageBox* shownBox(QWidget* window)
{
    for (auto* b : window->findChildren<QMessageBox*>())
        if (b->isVisible())
            return b;
    return nullptr;
}

QString labelsOf(QWidget* w)
{
    QStringList texts;
    for (auto* l : w->findChildren<QLabel*>())
        texts << l->text();
    return texts.join("\n");
}

} // namespace nemra::test
