// The KV5 launcher: a small windowed keyboard menu that joins or hosts a game by starting
// kv5cmd with the words it reads by position, then exits without waiting for it.
#include <allegro.h>
#ifdef _WIN32
#include <winalleg.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every text the launcher hands over starts kv5cmd through the command processor's "start".
const char kJoinCommand[] = "start kv5cmd.exe -join -fraglimit10 -notdm -nomodem -notdmforts";
const char kHostCommandStart[] = "start kv5cmd.exe ";

const char kImageFolder[] = "./imagens/";
const char kStaleBatch[] = "kvlaunch.bat";

// The shared entry field of the host screens: at most 127 chars plus the NUL.
const int kEntryMax = 127;

// Menu positions of the main screen.
const int kJoin = 2;
const int kHost = 3;

int white;
int red;
int black;

BITMAP* titleImage;
BITMAP* joinImage;
BITMAP* hostImage;
BITMAP* exitImage;
BITMAP* rightArrowImage;
BITMAP* leftArrowImage;
BITMAP* regularImage;
BITMAP* teamImage;
BITMAP* fortsImage;
BITMAP* playersImage;
BITMAP* fraglimitImage;

// Holds both arrows and a black erase patch; on the host screens the entry field is drawn here.
BITMAP* work;

char entry[kEntryMax + 1];
int entryLength;

BITMAP* loadImage(const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "%s%s", kImageFolder, name);
    return load_bitmap(path, nullptr);
}

// A missing or unreadable image is simply not drawn: the menu works without its pictures.
void drawImage(BITMAP* img, int x, int y, int w, int h) {
    if (img) blit(img, screen, 0, 0, x, y, w, h);
}

void eraseWithPatch(int x, int y, int w, int h) { blit(work, screen, 200, 200, x, y, w, h); }

void drawArrows(int y) {
    blit(work, screen, 0, 0, 340, y, 38, 44);
    blit(work, screen, 50, 50, 120, y, 39, 43);
}

void eraseArrows(int y) {
    eraseWithPatch(340, y, 38, 44);
    eraseWithPatch(120, y, 39, 43);
}

void say(const char* text, int x, int y, int colour) { textout_ex(screen, font, text, x, y, colour, black); }

// Allegro shows its message box; on Linux the text also goes to standard error, where a
// launcher started without a desktop leaves its only trace. `unknown` stands in for Allegro's
// error text when it left that empty.
[[noreturn]] void fail(const char* what, const char* unknown) {
    const char* why = allegro_error[0] ? allegro_error : unknown;
#ifndef _WIN32
    std::fprintf(stderr, "%s\n%s\n", what, why);
    std::fflush(stderr);
#endif
    allegro_message("%s\n%s\n", what, why);
    std::exit(-1);
}

void init_screen() {
    // Allegro leaves its error text empty when no system driver starts at all.
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0)
        fail("Unable to initialise Allegro", "no system driver could be started (is there a display?)");
    int depth = desktop_color_depth();
    if (depth == 0) depth = 32;
    set_color_depth(depth);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 520, 550, 0, 0) != 0)
        fail("Unable to set graphic mode", "no graphics driver could be started");
    install_timer();
    // Without a keyboard the menu could never be left: as fatal as a missing graphics mode.
    if (install_keyboard() != 0) fail("Unable to install the keyboard", "no keyboard driver could be started");
}

void flush_keys() { clear_keybuf(); }

#ifdef _WIN32
// Allegro's graphics shutdown holds its graphics lock while it restores and re-shows the window,
// which waits for the window thread; when that re-activates the window (it is not the active one,
// for instance once another program has the focus), Allegro's handlers of these messages wait for
// the same lock and neither thread goes on. During shutdown they get the default handling.
int shutdownMessage(HWND wnd, UINT message, WPARAM wparam, LPARAM lparam, int* retval) {
    switch (message) {
        case WM_ACTIVATE:
        case WM_TIMER:
        case WM_PAINT:
        case WM_MOVE:
        case WM_ENTERSIZEMOVE:
        case WM_EXITSIZEMOVE:
            *retval = static_cast<int>(DefWindowProc(wnd, message, wparam, lparam));
            return 0;
        default:
            return 1;
    }
}
#endif

void shutDownAllegro() {
#ifdef _WIN32
    win_set_msg_pre_proc(shutdownMessage);
#endif
    allegro_exit();
}

void loadImages() {
    titleImage = loadImage("KV5.bmp");
    joinImage = loadImage("join.bmp");
    hostImage = loadImage("host.bmp");
    exitImage = loadImage("sair.bmp");
    rightArrowImage = loadImage("menudir.bmp");
    leftArrowImage = loadImage("menuesc.bmp");
    regularImage = loadImage("regpic.bmp");
    teamImage = loadImage("tdmpic.bmp");
    fortsImage = loadImage("tdmfortspic.bmp");
    playersImage = loadImage("playnumpic.bmp");
    fraglimitImage = loadImage("fraglimitpic.bmp");
}

void drawMainScreen() {
    drawImage(titleImage, 0, 22, 522, 300);
    drawImage(joinImage, 160, 350, 157, 33);
    drawImage(hostImage, 160, 400, 164, 34);
    drawImage(exitImage, 380, 0, 135, 21);

    say("KV5 LAUNCHER - THE KV5 KIT TEAM - kv5kit@example.org", 20, 510, white);
    say("v0.11", 2, 2, red);

    if (rightArrowImage) blit(rightArrowImage, work, 0, 0, 0, 0, 38, 44);
    if (leftArrowImage) blit(leftArrowImage, work, 0, 0, 50, 50, 39, 43);
    drawArrows(350);

    say("TO CHANGE THE NICKNAME EDIT THE KV5NAME.TXT", 20, 300, red);
    say("TO JOIN IN SPECTATOR MODE USE THE NICKNAME SPECTATOR", 20, 310, red);
}

// Returns the position chosen with Enter, or 0 when the menu was left with Esc.
int mainMenu() {
    int position = kJoin;
    for (;;) {
        // A key acts when it is still down after the read it caused.
        if (key[KEY_ESC]) return 0;
        if (position < kJoin) position = kJoin;
        if (position > kHost) position = kHost;
        if (key[KEY_DOWN]) {
            ++position;
            if (position == kHost) {
                eraseArrows(350);
                drawArrows(400);
            }
        }
        if (key[KEY_UP]) {
            --position;
            if (position == kJoin) {
                drawArrows(350);
                eraseArrows(400);
            }
        }
        if (key[KEY_ENTER] && position == kJoin) return kJoin;
        if (key[KEY_ENTER] && position == kHost) {
            // Blank out both entries so the host screens start on a clean area.
            if (joinImage) {
                clear_to_color(joinImage, black);
                drawImage(joinImage, 160, 350, 157, 33);
            }
            if (hostImage) {
                clear_to_color(hostImage, black);
                drawImage(hostImage, 160, 400, 164, 34);
            }
            eraseArrows(400);
            return kHost;
        }
        readkey();
    }
}

struct Label {
    const char* text;
    int y;
};

void drawLabels(const Label* labels, int count) {
    for (int i = 0; i < count; ++i) say(labels[i].text, 130, labels[i].y, red);
}

void blankLabels(const Label* labels, int count) {
    for (int i = 0; i < count; ++i) say("    ", 130, labels[i].y, red);
}

void drawEntryField() {
    clear_to_color(work, black);
    textout_ex(work, font, entry, 0, 10, white, black);
    vline(work, 8 * entryLength, 8, 18, white);
    blit(work, screen, 0, 0, 95, 480, 140, 30);
}

// Runs one host screen's entry loop; true when it was confirmed with Enter, false on Esc.
// Polls without pausing so typing never waits for a redraw.
bool runEntry() {
    for (;;) {
        if (keypressed()) {
            int k = readkey();
            // readkey hands a char above 255 over as '^', which no choice matches.
            int c = k & 0xff;
            int scan = k >> 8;
            if (c >= 32 && c <= 126) {
                if (entryLength < kEntryMax) {
                    entry[entryLength++] = static_cast<char>(c);
                    entry[entryLength] = '\0';
                }
            } else if (scan == KEY_BACKSPACE) {
                if (entryLength > 0) --entryLength;
                entry[entryLength] = '\0';
            }
            if (key[KEY_ENTER]) return true;
        }
        drawEntryField();
        if (key[KEY_ESC]) return false;
    }
}

// The next screen starts with what was typed here, less its last char.
void dropLastChar() {
    if (entryLength > 0) --entryLength;
    entry[entryLength] = '\0';
}

bool entryIs(const char* text) { return std::strcmp(entry, text) == 0; }

void append(char* buffer, size_t size, const char* word) {
    size_t used = std::strlen(buffer);
    std::snprintf(buffer + used, size - used, "%s", word);
}

const Label kGameTypeLabels[] = {{"1 - ", 390}, {"2 - ", 430}, {"3 - ", 468}};
const Label kPlayerLabels[] = {{"2 - ", 318}, {"3 - ", 340}, {"4 - ", 363}, {"5 - ", 389},
                               {"6 - ", 413}, {"7 - ", 436}, {"8 - ", 459}};
const Label kFragLabels[] = {{"1 - ", 310}, {"2 - ", 335}, {"3 - ", 359}, {"4 - ", 383}, {"5 - ", 407}, {"6 - ", 431}};

const int kGameTypeCount = sizeof kGameTypeLabels / sizeof kGameTypeLabels[0];
const int kPlayerCount = sizeof kPlayerLabels / sizeof kPlayerLabels[0];
const int kFragCount = sizeof kFragLabels / sizeof kFragLabels[0];

const char* const kPlayerWords[] = {"-2players ", "-3players ", "-4players ", "-5players ",
                                    "-6players ", "-7players ", "-8players "};
const char* const kFragWords[] = {"-fraglimit10 ", "-fraglimit15 ", "-fraglimit20 ",
                                  "-fraglimit30 ", "-fraglimit50 ", "-fraglimit100 "};

// Fills `command` with the host text when the last screen was confirmed; leaves it empty else.
void hostScreens(char* command, size_t size) {
    int deathmatch = 0;
    int forts = 0;
    const char* playerWord = nullptr;
    const char* fragWord = nullptr;
    int confirmed = 0;

    // Screen 1: game type.
    drawImage(regularImage, 160, 380, 157, 33);
    drawImage(teamImage, 169, 420, 164, 34);
    drawImage(fortsImage, 169, 458, 164, 34);
    drawLabels(kGameTypeLabels, kGameTypeCount);
    say("OPTION: ", 20, 490, red);
    if (runEntry()) {
        if (entryIs("1"))
            deathmatch = 0;
        else if (entryIs("2"))
            deathmatch = 1;
        else if (entryIs("3"))
            forts = 1;
    }
    say("                                                    ", 20, 300, red);
    say("                                                    ", 20, 310, red);
    eraseWithPatch(169, 458, 164, 34);
    blankLabels(kGameTypeLabels, kGameTypeCount);
    dropLastChar();

    // Screen 2: number of players.
    drawImage(playersImage, 165, 300, 167, 180);
    drawLabels(kPlayerLabels, kPlayerCount);
    say("OPTION: ", 20, 490, red);
    if (runEntry()) {
        for (int i = 0; i < kPlayerCount; ++i) {
            const char choice[2] = {static_cast<char>('2' + i), '\0'};
            if (entryIs(choice)) playerWord = kPlayerWords[i];
        }
    }
    blankLabels(kPlayerLabels, kPlayerCount);
    dropLastChar();

    // Screen 3: frag limit; only its Enter starts the game.
    drawImage(fraglimitImage, 165, 300, 167, 180);
    drawLabels(kFragLabels, kFragCount);
    say("OPTION: ", 20, 490, red);
    if (runEntry()) {
        for (int i = 0; i < kFragCount; ++i) {
            const char choice[2] = {static_cast<char>('1' + i), '\0'};
            if (entryIs(choice)) fragWord = kFragWords[i];
        }
        confirmed = 1;
    }

    if (!confirmed) return;

    append(command, size, kHostCommandStart);
    if (playerWord) append(command, size, playerWord);
    append(command, size, "-host ");
    if (fragWord) append(command, size, fragWord);
    append(command, size, deathmatch ? "-tdm " : "-notdm ");
    append(command, size, "-nomodem ");
    append(command, size, forts ? "-tdmforts " : "-notdmforts ");
}

}  // namespace

int launcher_main() {
    init_screen();
    white = makecol(255, 255, 255);
    red = makecol(255, 0, 0);
    black = makecol(0, 0, 0);

    loadImages();
    work = create_bitmap(400, 400);
    if (!work) fail("Unable to create the work bitmap", "out of memory");
    clear_to_color(work, black);

    entry[0] = ' ';
    entry[1] = '\0';
    entryLength = 0;

    drawMainScreen();
    std::remove(kStaleBatch);

    // The longest host text has 75 chars.
    char command[128] = "";
    int choice = mainMenu();
    if (choice == kJoin) {
        append(command, sizeof command, kJoinCommand);
    } else {
        // Esc still passes through the host screens; with Esc held each ends at once.
        hostScreens(command, sizeof command);
    }
    flush_keys();
    // Allegro goes down before the command runs, while the launcher's window still has the focus
    // (the started program takes it), and nothing of Allegro is left for the exit path.
    shutDownAllegro();
    if (command[0] != '\0' && std::system(command)) {
        // kv5cmd reports its own failures; its start is not checked.
    }
    return 0;
}

int main() { return launcher_main(); }
END_OF_MAIN()
