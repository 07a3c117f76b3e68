// The profile cards: listed in the settings file's order, host and port as header, deletion behind a
// question, a resize that keeps every card working, and the sign-in dialog on a double-click.

#include "client/app/boxseam.h"
#include "client/desktop/serversettings.h"
#include "listsupport.h"

#include <QResizeEvent>

using namespace listtest;
using client::store::Settings;

namespace {

Settings saved(const std::string& url, const std::string& comment) {
    Settings s(client::store::Json{{"url", url}, {"comment", comment}}); // gets an id of its own
    s.save();
    return s;
}

} // namespace

TEST_F(ListTest, ProfilesAreListedInFileOrderWithHostAndPortOnly) {
    saved("https://bob:secret@b1.example:8443/some/path", "first");
    saved("http://b2.example", "");
    saved("no-authority-here", "third");
    open();

    EXPECT_EQ(headers(), (QStringList{"b1.example:8443", "b2.example", ""}));
    EXPECT_EQ(card(0)->footer->text(), "first");
    EXPECT_EQ(card(1)->footer->text(), "");
    EXPECT_EQ(controller->permanent->text(), "List of servers to connect");
    EXPECT_TRUE(controller->brokersGroup->isActive());
    EXPECT_FALSE(controller->servicesGroup->isVisible());
    EXPECT_EQ(card(0)->buttons.size(), 1);
    EXPECT_EQ(card(0)->buttons[0]->toolTip(), "Delete");
}

TEST_F(ListTest, DeleteAsksAndOnlyOkRemovesTheProfile) {
    const Settings keep = saved("http://keep.example", "");
    const Settings gone = saved("http://gone.example", "");
    open();
    {
        client::BoxSeam seam({QMessageBox::Cancel});
        card(1)->buttons[0]->click();
        ASSERT_EQ(seam.seen().size(), 1u);
        EXPECT_EQ(seam.seen()[0].text, "Are you sure you want to delete?");
        EXPECT_EQ(seam.seen()[0].title, "Removing the server");
    }
    EXPECT_EQ(headers(), (QStringList{"keep.example", "gone.example"}));
    {
        client::BoxSeam seam({QMessageBox::Ok});
        card(1)->buttons[0]->click();
    }
    EXPECT_EQ(headers(), (QStringList{"keep.example"}));
    client::store::Store file;
    EXPECT_EQ(file.get("desktop", "profiles"), client::store::Json::array({*keep.id}));
    EXPECT_TRUE(file.dict(*gone.id).empty());
}

TEST_F(ListTest, ResizeKeepsEveryCardAndItsButtons) {
    saved("http://one.example", "1");
    saved("http://two.example", "2");
    open();
    list->resize(900, 600);
    QResizeEvent event(QSize(700, 500), QSize(900, 600));
    QApplication::sendEvent(list, &event);
    EXPECT_EQ(headers(), (QStringList{"one.example", "two.example"}));
    EXPECT_EQ(card(1)->footer->text(), "2");
    // The moved delete button still acts on its own profile.
    client::BoxSeam seam({QMessageBox::Ok});
    card(1)->buttons[0]->click();
    EXPECT_EQ(headers(), (QStringList{"one.example"}));
}

TEST_F(ListTest, DoubleClickOnAProfileOpensTheSignInDialogForIt) {
    const Settings second = saved("http://127.0.0.1:" + std::to_string(broker->port()), "mine");
    saved("http://other.example", "");
    broker->setRoutes(
        {{"GET /rest/kelvamoor/auth/list",
          reply({{"result", json::array({{{"auth", "a1"}, {"name", "Local"}, {"type", "Internal"}}})}})}});
    open();
    client::BoxSeam seam;
    Q_EMIT list->itemDoubleClicked(list->item(0));
    ASSERT_TRUE(waitFor([&] { return controller->server_settings->isVisible(); }))
        << (seam.seen().empty() ? "" : seam.seen()[0].text.toStdString());
    ASSERT_TRUE(controller->server_settings->settings().has_value());
    EXPECT_EQ(controller->server_settings->settings()->id, second.id);
}

TEST_F(ListTest, RowWithoutPayloadOnlyWarns) {
    open();
    auto* row = new QListWidgetItem("bare");
    list->addItem(row);
    client::BoxSeam seam;
    Q_EMIT list->itemDoubleClicked(row);
    EXPECT_TRUE(seam.seen().empty());
    EXPECT_TRUE(LogCapture::instance().mentions("No action for _itemDoubleClicked"));
}
