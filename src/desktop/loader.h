#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "core/error.h"
#include "desktop/client.h"
#include "desktop/ui.h"

namespace nemra::desktop
{

// Fetches in the background and hands the value to done on the event thread, or the error to
// the error dialog; drops both when the viewer has navigated since the load began. A non-empty
// busy text runs the busy strip meanwhile, which is stopped whatever happens to the answer;
// always, when given, runs then too, before the answer is looked at.
template <class T>
void load(Ui& ui, const QString& busy, std::function<Result<T>(Client&)> fetch, std::function<void(T)> done,
          std::function<void()> always = {})
{
    if (!busy.isEmpty())
        ui.setBusy(busy);
    std::int64_t gen = ui.gen();
    std::shared_ptr<Client> client = ui.clientPtr();
    Ui* target = &ui;
    ui.spawn(
        [target, client, gen, busy, fetch = std::move(fetch), done = std::move(done), always = std::move(always)]() mutable
        {
            auto result = std::make_shared<Result<T>>(fetch(*client));
            target->post(
                [target, gen, busy, result, done = std::move(done), always = std::move(always)]
                {
                    if (!busy.isEmpty())
                        target->setBusy("");
                    if (always)
                        always();
                    if (target->gen() != gen)
                        return;
                    if (!*result)
                    {
                        target->fail(result->error());
                        return;
                    }
                    done(std::move(**result));
                });
        });
}

} // namespace nemra::desktop
