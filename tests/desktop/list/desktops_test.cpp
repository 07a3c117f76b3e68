// The desktops after sign-in: cards of the chosen job group, their buttons, reloads (manual, by the timer,
// overlapping), how failures are reported and sign-out.

#include "client/app/boxseam.h"
#include "listsupport.h"

#include "support/errortext.h"

#include <QAction>
#include <QMenu>

using namespace listtest;

// Groups A and B are interleaved; only A's records are shown, in the broker's order, because A is
// the first group met.
TEST_F(ListTest, FirstJobGroupIsShownAndChoosingAnotherShowsOnlyIts) {
    open();
    showDesktops(json::array({service("p1", "a-one", "A"), service("p2", "b-one", "B"),
                              service("p3", "a-two", "A"), service("p4", "b-two", "B")}));
    EXPECT_EQ(headers(), (QStringList{"a-one", "a-two"}));
    EXPECT_EQ(comboItems(), (QStringList{"A", "B"}));
    EXPECT_TRUE(controller->servicesGroup->isVisible());
    EXPECT_FALSE(controller->brokersGroup->isActive());
    // The user menu's first entry shows the login of profile().
    EXPECT_EQ(controller->servicesGroup->user->itemText(0), "alice");
    EXPECT_EQ(controller->permanent->text(),
              "Connected to server: 127.0.0.1:" + QString::number(broker->port()));
    EXPECT_EQ(card(0)->footer->text(), "a-one comment");

    // choose() both sets the combo and emits activated, as a user's pick does, so the list is
    // rebuilt for B.
    choose("B");
    ASSERT_TRUE(waitFor([&] { return headers() == QStringList({"b-one", "b-two"}); }));
    EXPECT_EQ(comboItems(), (QStringList{"A", "B"}));
    EXPECT_EQ(controller->conn_task_failure_count, 0);
}

// none-1 is shown because no group is chosen yet when it comes; p2 then selects A, so the
// ungrouped none-2 no longer matches and is left out.
TEST_F(ListTest, EachRecordIsDecidedAgainstTheGroupSelectedAtItsTurn) {
    open();
    showDesktops(json::array({service("p1", "none-1"), service("p2", "a-1", "A"), service("p3", "none-2"),
                              service("p4", "a-2", "A")}));
    EXPECT_EQ(headers(), (QStringList{"none-1", "a-1", "a-2"}));
}

TEST_F(ListTest, WithoutJobGroupsEveryDesktopIsShownInTheBrokersOrder) {
    open();
    // The broker lists zeta before alpha, and the cards keep that order rather than sorting by
    // name.
    showDesktops(json::array({service("p2", "zeta"), service("p1", "alpha")}));
    EXPECT_EQ(headers(), (QStringList{"zeta", "alpha"}));
    EXPECT_TRUE(comboItems().isEmpty());
}

TEST_F(ListTest, AnEmptyAnswerStillSetsTheStatusAndTheUser) {
    open();
    // Even with no records, the sign-in completes: the status text, the user name and the group
    // toolbar are set.
    showDesktops(json::array());
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(controller->servicesGroup->user->itemText(0), "alice");
    EXPECT_TRUE(controller->servicesGroup->isVisible());
}

TEST_F(ListTest, CardButtonsFollowTheRecord) {
    open();
    const json three = json::array(
        {{{"id", "t1"}, {"name", "RDP"}}, {{"id", "t2"}, {"name", "SSH"}}, {{"id", "t3"}, {"name", "X2Go"}}});
    showDesktops(json::array(
        {service("p1", "all", "",
                 {{"maintenance", true}, {"in_use", true}, {"help_url", "https://help.example/"}}),
         service("p2", "plain", "", {{"transports", json::array()}}),
         service("p3", "first-only", "", {{"transports", three}, {"show_transports", false}}),
         service("p4", "all-three", "", {{"transports", three}}),
         service("p5", "broken", "", {{"transports", json::array({{{"id", "t1"}}})}})}));
    EXPECT_EQ(tooltips(0), (QStringList{"Maintenance", "Is used", "help_url", "Connection transports"}));
    EXPECT_TRUE(tooltips(1).isEmpty());
    EXPECT_TRUE(tooltips(4).isEmpty()); // transports that are no list of {id, name} count as none
    // For rows 2 and 3 the last button is the transports button, so this reads its menu entries.
    auto actions = [&](int row) {
        QStringList names;
        for (QAction* a : card(row)->buttons.last()->menu()->actions())
            names << a->text();
        return names;
    };
    EXPECT_EQ(actions(2), (QStringList{"RDP"}));
    EXPECT_EQ(actions(3), (QStringList{"RDP", "SSH", "X2Go"}));
}

TEST_F(ListTest, PicturesComeFromTheBrokerOnceAndStayCached) {
    const QByteArray png = pngOf(Qt::red);
    // Judging by the routes below, the client fetches each picture from /srvimg/ followed by the
    // last part of img_url.
    json scenario = routes(json::array({service("p1", "pic", "G", {{"img_url", "/img/x/red.png"}}),
                                        service("p2", "missing", "G", {{"img_url", "nothere.png"}})}));
    scenario["GET /srvimg/red.png"] = {{"body_b64", png.toBase64().toStdString()}};
    scenario["GET /srvimg/nothere.png"] = {{"status", 404}, {"body", "no"}};
    broker->setRoutes(scenario);
    open();
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
    // The 64×32 PNG is scaled up to the 160-wide body, giving 160×80.
    ASSERT_TRUE(waitFor([&] { return card(0)->body->pixmap(Qt::ReturnByValue).size() == QSize(160, 80); }));
    // A 404 on the picture leaves the theme icon in the body rather than an empty one.
    EXPECT_FALSE(card(1)->body->pixmap(Qt::ReturnByValue).isNull()); // the theme icon instead
    EXPECT_EQ(requestsTo("/srvimg/red.png"), 1u);

    broker->clearRequests();
    controller->servicesGroup->reload();
    ASSERT_TRUE(waitFor([&] { return requestsTo("/rest/connection") == 1 && list->count() == 2; }));
    // Waits until there is no connection task, or the one there has stopped, so a picture fetch it
    // started could no longer be missed.
    ASSERT_TRUE(waitFor([&] { return !controller->conn_task() || !controller->conn_task()->isRunning(); }));
    // No new request for the picture during the reload, so the bytes fetched the first time were
    // reused.
    EXPECT_EQ(requestsTo("/srvimg/red.png"), 0u);
}

TEST_F(ListTest, TheTimerReloadsAutomaticallyAndF5Manually) {
    open();
    showDesktops(json::array({service("p1", "one", "G")}));
    EXPECT_TRUE(controller->servicesGroup->timer->isActive());
    // The period is 5 minutes, 300000 ms.
    EXPECT_EQ(controller->servicesGroup->timer->interval(), 5 * 60 * 1000);
    broker->clearRequests();
    broker->setRoutes(routes(json::array({service("p1", "one", "G"), service("p2", "two", "G")})));
    // Emitting the timer's timeout by name starts a reload that counts as automatic, which sets
    // autoReload.
    QMetaObject::invokeMethod(controller->servicesGroup->timer, "timeout");
    ASSERT_TRUE(waitFor([&] { return list->count() == 2; }));
    EXPECT_TRUE(controller->autoReload);
    // A completed build starts the full period again.
    EXPECT_EQ(controller->servicesGroup->timer->interval(), 5 * 60 * 1000);

    // The refresh action starts a manual reload, so autoReload is cleared again.
    controller->servicesGroup->refresh->trigger();
    EXPECT_FALSE(controller->autoReload);
}

TEST_F(ListTest, FailureBalloonOncePerRunOfAutomaticFailures) {
    open();
    showDesktops(json::array({service("p1", "one")}));
    broker->setRoutes(routes(json::array({reply({{"error", "down"}}, 500)})));
    client::BoxSeam seam;
    for (int i = 1; i <= 3; ++i) {
        // The second argument marks the request as automatic; the wait for each count keeps the
        // three failures apart.
        controller->getConnections(profile(), true);
        ASSERT_TRUE(waitFor([&] { return controller->conn_task_failure_count == i; }));
    }
    // Three automatic failures in a row give a single balloon, carrying the reason phrase of the
    // 500 status.
    EXPECT_EQ(balloons, (std::vector<QString>{"Internal Server Error"}));
    EXPECT_TRUE(seam.seen().empty());
    const auto errors = LogCapture::instance().messages(client::log::ERROR);
    // Each failure is still logged at ERROR, even though it did not produce a balloon.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Internal Server Error"), 3);
    EXPECT_EQ(headers(), (QStringList{"one"})); // a failed reload leaves the cards

    broker->setRoutes(routes(json::array({service("p1", "one")})));
    // A successful request resets the failure count to 0, which ends the run of failures.
    controller->getConnections(profile(), true);
    ASSERT_TRUE(waitFor([&] { return controller->conn_task_failure_count == 0; }));
    broker->setRoutes(routes(json::array({reply({{"error", "down"}}, 503)})));
    // A manual failure is reported in a message box titled "Error" that shows the reason phrase of
    // the 503 status.
    controller->getConnections(profile(), false);
    ASSERT_TRUE(waitFor([&] { return controller->conn_task_failure_count == 1; }));
    ASSERT_EQ(seam.seen().size(), 1u);
    EXPECT_EQ(seam.seen()[0].title, "Error");
    EXPECT_EQ(seam.seen()[0].text, "Service Unavailable");
    // An automatic failure after a manual one belongs to the same run: no balloon.
    controller->getConnections(profile(), true);
    ASSERT_TRUE(waitFor([&] { return controller->conn_task_failure_count == 2; }));
    EXPECT_EQ(balloons.size(), 1u);
}

TEST_F(ListTest, WithoutATrayAutomaticFailuresAreOnlyLoggedAndCounted) {
    // With no tray, the automatic failure raises neither a balloon nor a box; it is only counted.
    open(/*tray=*/false);
    broker->setRoutes(routes(json::array({reply({{"error", "x"}}, 500)})));
    client::BoxSeam seam;
    controller->getConnections(profile(), true);
    ASSERT_TRUE(waitFor([&] { return controller->conn_task_failure_count == 1; }));
    EXPECT_TRUE(seam.seen().empty());
}

TEST_F(ListTest, TheNewestRequestWinsAndSupersededOnesAreNoFailures) {
    open();
    json slow = reply({{"result", json::array({service("p1", "old")})}});
    // The first answer arrives 1.5 s late, so the second request overtakes it.
    slow["delay"] = 1.5;
    broker->setRoutes(routes(json::array({slow, reply({{"result", json::array({service("p2", "new")})}})})));
    client::BoxSeam seam;
    controller->update(profile());
    // Waiting for the first request to reach the broker before sending the second makes the two
    // requests overlap.
    ASSERT_TRUE(waitFor([&] { return requestsTo("/rest/connection") == 1; }));
    controller->update(profile());
    ASSERT_TRUE(waitFor([&] { return headers() == QStringList({"new"}); }));
    waitFor([] { return false; }, 2000); // the slow answer arrives meanwhile and is dropped
    EXPECT_EQ(headers(), (QStringList{"new"}));
    EXPECT_EQ(controller->conn_task_failure_count, 0);
    EXPECT_TRUE(seam.seen().empty());
}

TEST_F(ListTest, RequestsWithoutAProfileOrAddressFailBeforeStarting) {
    open();
    showDesktops(json::array());
    const auto api = controller->api;
    // errorOf captures the error text; a null profile fails at once and leaves api and autoReload
    // as they were.
    EXPECT_EQ(kvmr::test::errorOf([&] { controller->getConnections(nullptr, true); }),
              "Unable to get services, url is empty");
    EXPECT_EQ(controller->api, api);
    EXPECT_FALSE(controller->autoReload);
    auto empty = std::make_shared<client::store::Settings>();
    // A profile with no URL fails with a different message.
    EXPECT_EQ(kvmr::test::errorOf([&] { controller->getConnections(empty, false); }),
              "url or host broker address is not set");

    broker->clearRequests();
    // update() with an empty profile only logs, and no request reaches the broker.
    controller->update(empty);
    EXPECT_TRUE(LogCapture::instance().mentions("Settings not set"));
    EXPECT_TRUE(broker->requests().empty());
}

TEST_F(ListTest, SignOutGoesBackToTheProfiles) {
    open();
    showDesktops(json::array({service("p1", "a", "A")}));
    client::desktop::UserSettings* menu = controller->servicesGroup->user;
    // Picking the Disconnect entry signs out; the menu then shows the user's entry again, at index
    // 0.
    menu->setCurrentIndex(menu->findData(client::desktop::UserSettings::ONCHANGE_DISCONNECT));
    EXPECT_EQ(menu->currentIndex(), 0);
    EXPECT_EQ(controller->permanent->text(), "List of servers to connect");
    EXPECT_FALSE(controller->servicesGroup->isVisible());
    EXPECT_FALSE(controller->servicesGroup->timer->isActive());
    EXPECT_TRUE(comboItems().isEmpty());
    EXPECT_TRUE(controller->brokersGroup->isActive());
}
