/*
 * Builds the page that explains how to open this program on a television. The computer's network
 * addresses are loaded first, and the page is made from that answer in one go: fixed steps around
 * a third one that depends on whether the service listens only locally, has addresses to offer or
 * has none. Small helpers make the numbered rows and the address rows with their copy buttons. The
 * page keeps no state, so a change in the network shows only when it is opened again.
 */
#include "desktop/tv_page.h"

#include <optional>
#include <string_view>

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "desktop/loader.h"
#include "desktop/theme.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

// "host:port" or "[v6 host]:port" into its port; nullopt for anything else, as a host-and-port
// split would refuse it.
std::optional<std::string_view> splitPort(std::string_view addr)
{
    // The last colon separates the port, since a v6 host contains colons itself.
    std::size_t colon = addr.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view host = addr.substr(0, colon);
    // A bracketed host must be closed right before the colon. Without brackets, another colon or a
    // stray bracket makes the split ambiguous, so "a:b:9200" is refused while "host:9200" gives
    // "9200".
    if (host.starts_with('['))
    {
        if (!host.ends_with(']'))
            return std::nullopt;
    }
    else if (host.find(':') != std::string_view::npos || host.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    // The result is a view into addr and is valid only as long as the caller's text.
    return addr.substr(colon + 1);
}

QLabel* wrapped(const QString& text)
{
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    return l;
}

QFrame* separator()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet("background: rgb(58, 52, 72); border: none;");
    return line;
}

// Puts the number in a narrow right-aligned column of fixed width, so the bodies of all steps
// start at the same edge.
QWidget* step(int number, QWidget* body)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    auto* n = heading(QString::number(number), 22);
    QPalette pal = n->palette();
    pal.setColor(QPalette::WindowText, theme::kPrimary);
    n->setPalette(pal);
    n->setFixedWidth(26);
    n->setAlignment(Qt::AlignRight | Qt::AlignTop);
    h->addWidget(n, 0, Qt::AlignTop);
    h->addWidget(body, 1);
    return row;
}

// Plain text is wrapped in a label and goes through the overload above.
QWidget* step(int number, const QString& text)
{
    return step(number, wrapped(text));
}

QWidget* addressRow(const std::string& address, int size)
{
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    QString text = QString::fromStdString(address);
    auto* label = heading(text, size);
    // Lets the address be selected by hand as well as copied with the button.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton(theme::icon("contentCopy"), "Копировать");
    copy->setIconSize(QSize(16, 16));
    theme::setImportance(copy, theme::Importance::Medium);
    // The text is captured by value and the button is its own context, so the handler depends on
    // nothing outside the row. The new caption stays until the page is built again.
    QObject::connect(copy, &QPushButton::clicked, copy,
                     [copy, text]
                     {
                         QGuiApplication::clipboard()->setText(text);
                         copy->setText("Скопировано");
                     });
    h->addWidget(label);
    h->addWidget(copy, 0, Qt::AlignVCenter);
    h->addStretch(1);
    return row;
}

} // namespace

// Takes the port from the first address only and copies it out of the view. An empty list or an
// address that can't be split gives "9200", so the hint always has a port to show.
std::string port(const std::vector<std::string>& addrs)
{
    if (!addrs.empty())
    {
        if (auto p = splitPort(addrs.front()))
            return std::string(*p);
    }
    return "9200";
}

QWidget* tvPage(const std::vector<std::string>& addrs, bool loopback)
{
    auto* page = new QScrollArea;
    page->setObjectName("tvPage");
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    theme::styleScrollBars(page);
    auto* content = new QWidget;
    // The content follows the window's width up to this limit, which keeps the lines of text
    // readable on a wide screen.
    content->setMaximumWidth(900);
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(20, 8, 20, 24);
    col->setSpacing(16);

    col->addWidget(heading("Смотреть на телевизоре", 26));
    col->addWidget(wrapped("Телевизор показывает то же, что и это окно: главную, поиск, сериалы с выбором озвучки. "
                           "Видео идёт с этого компьютера, поэтому nemra должен быть запущен, а компьютер и "
                           "телевизор — в одной сети."));
    col->addWidget(separator());
    col->addWidget(step(1, "Установите на телевизор приложение Media Station X — оно есть в магазине приложений "
                           "Samsung, LG и Android TV."));
    col->addWidget(step(2, "Откройте его и зайдите в Settings, затем Start Parameter, затем Setup."));
    // Tested before the addresses: while the service listens only locally, another device can't
    // reach any of them, so the list serves just to fill in the port. With a first address ending
    // in :9300 the suggested line keeps 9300.
    if (loopback)
    {
        QString text = QString("Сейчас nemra закрыт для других устройств: в его настройках (файл config.toml) строка "
                               "listen начинается с 127.0.0.1. Замените её на listen = ") +
                       "\"0.0.0.0:" + QString::fromStdString(port(addrs)) + "\", перезапустите nemra " +
                       "и откройте эту страницу снова — здесь появится адрес.";
        col->addWidget(step(3, text));
    }
    else if (!addrs.empty())
    {
        auto* body = new QWidget;
        auto* v = new QVBoxLayout(body);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(10);
        v->addWidget(wrapped("Введите этот адрес и подтвердите:"));
        // The first address is the one to try and is set large; the others follow in smaller type,
        // under a hint shown only when there are any.
        auto* first = addressRow(addrs.front(), 30);
        // Replaces the zero margins addressRow() gave its layout, to set this row apart from the
        // text around it.
        first->layout()->setContentsMargins(0, 4, 0, 4);
        v->addWidget(first);
        if (addrs.size() > 1)
        {
            v->addWidget(wrapped("Если не подключится, попробуйте другой адрес этого компьютера:"));
            for (std::size_t i = 1; i < addrs.size(); ++i)
                v->addWidget(addressRow(addrs[i], 18));
        }
        col->addWidget(step(3, body));
    }
    else
    {
        col->addWidget(step(3, "Компьютер не подключён к домашней сети: подключитесь к роутеру по Wi-Fi или кабелем и "
                               "откройте эту страницу снова."));
    }
    col->addWidget(step(4, "На телевизоре откроется nemra. Адрес запоминается — в следующий раз просто запустите "
                           "Media Station X."));
    col->addWidget(separator());
    col->addWidget(heading("Если телевизор не подключается", 18));
    col->addWidget(wrapped("Проверьте, что телевизор и компьютер подключены к одному роутеру (и не к гостевой сети)."));
    col->addWidget(wrapped("Windows могла спросить при первом запуске, разрешить ли nemra доступ к сети. Если вы "
                           "отказали: откройте «Безопасность Windows» → «Брандмауэр и защита сети» → «Разрешить "
                           "работу с приложением через брандмауэр» и отметьте nemra для частных сетей. И проверьте, "
                           "что ваша сеть отмечена как частная."));
    // Keeps the text at the top when the window is taller than the page.
    col->addStretch(1);
    page->setWidget(content);
    return page;
}

// The page is built only once the addresses have arrived, and is then passed to the window through
// showOnly(). The ui is captured by reference, so it has to outlive the request.
void showTV(Ui& ui)
{
    load<Lan>(
        ui, "", [](Client& c) { return c.lan(); }, [&ui](Lan lan) { ui.showOnly(tvPage(lan.addrs, lan.loopback)); });
}

} // namespace nemra::desktop
