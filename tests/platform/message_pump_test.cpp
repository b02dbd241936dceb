// The message-pump step: nothing without SDL video; with it, every event
// pending at the start of the pass goes to the installed handler.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "platform/message_pump.h"
#include "platform/sdl_events.h"

namespace {

using namespace platform;

std::vector<Sint32> handled;
bool requeue = false;

void recordUserEvent(const SDL_Event& event) {
    if (event.type != SDL_USEREVENT) return;
    handled.push_back(event.user.code);
    if (requeue) {
        SDL_Event again{};
        again.type = SDL_USEREVENT;
        again.user.code = event.user.code + 100;
        SDL_PushEvent(&again);
    }
}

void pushUserEvent(Sint32 code) {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    event.user.code = code;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

int queuedUserEvents() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_USEREVENT); }

class MessagePump : public testing::Test {
protected:
    void SetUp() override {
        videoWasOn = SDL_WasInit(SDL_INIT_VIDEO) != 0;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        SDL_FlushEvent(SDL_USEREVENT);
        handled.clear();
        requeue = false;
    }
    void TearDown() override {
        setSdlEventHandler(nullptr);
        SDL_FlushEvent(SDL_USEREVENT);
        if (videoWasOn) SDL_InitSubSystem(SDL_INIT_VIDEO);
    }
    bool videoWasOn = false;
};

TEST_F(MessagePump, DoesNothingWithoutSdlVideo) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_FALSE(SDL_WasInit(SDL_INIT_VIDEO));
    // Quitting video may take the event queue with it.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    setSdlEventHandler(recordUserEvent);
    pushUserEvent(1);
    pumpPendingMessages();
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(queuedUserEvents(), 1);
}

TEST_F(MessagePump, HandsThePendingEventsToTheHandlerWithoutWaiting) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    setSdlEventHandler(recordUserEvent);
    pushUserEvent(1);
    pushUserEvent(2);
    runMessagePumpStep();
    EXPECT_EQ(handled, (std::vector<Sint32>{1, 2}));
    EXPECT_EQ(queuedUserEvents(), 0);
    runMessagePumpStep();  // nothing pending: returns at once
    EXPECT_EQ(handled.size(), 2u);

    // Events queued by the handler wait for the next pass.
    requeue = true;
    pushUserEvent(3);
    pumpPendingMessages();
    EXPECT_EQ(handled, (std::vector<Sint32>{1, 2, 3}));
    EXPECT_EQ(queuedUserEvents(), 1);
    requeue = false;
    pumpPendingMessages();
    EXPECT_EQ(handled, (std::vector<Sint32>{1, 2, 3, 103}));

    // Without a handler the events stay queued for it.
    setSdlEventHandler(nullptr);
    pushUserEvent(4);
    pumpPendingMessages();
    EXPECT_EQ(queuedUserEvents(), 1);
}

}  // namespace
