// ConIn: scripted key presses, ReadKeyStroke and the WaitForKey event.
#include <algorithm>

#include "simfw/state.h"

namespace simfw {

namespace {

// EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID
constexpr EFI_GUID kTextInGuid = {0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Compares This with the machine's one ConIn instance; a mismatch is a test failure and the caller
// returns EFI_INVALID_PARAMETER.
bool check_this(Machine::State& s, EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, Service service) {
    if (self == &s.con_in) return true;
    ADD_FAILURE() << "simfw: " << service_name(service) << " called with This=" << self
                  << ", not the ConIn protocol " << &s.con_in;
    return false;
}

EFI_STATUS in_reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, BOOLEAN) {
    SIMFW_ENTER(Service::ConIn_Reset);
    Machine::State& s = current_state();
    if (!check_this(s, self, Service::ConIn_Reset)) return EFI_INVALID_PARAMETER;
    // Keys already pressed are flushed; keys scripted for later still come.
    while (key_available(s)) s.keys.pop_front();
    return EFI_SUCCESS;
}

EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
    SIMFW_ENTER(Service::ConIn_ReadKeyStroke);
    Machine::State& s = current_state();
    if (!check_this(s, self, Service::ConIn_ReadKeyStroke)) return EFI_INVALID_PARAMETER;
    if (!key) return EFI_INVALID_PARAMETER;
    // A key scripted for a future time stays invisible, and the call returns EFI_NOT_READY, until
    // s.now reaches it.
    if (!key_available(s)) return EFI_NOT_READY;
    *key = s.keys.front().key;
    s.keys.pop_front();
    return EFI_SUCCESS;
}

// WaitForKey's notify function signals the event only when a key is due, so waiting on it ends
// once ReadKeyStroke can succeed.
void wait_for_key_notify(EFI_EVENT event, void*) {
    Machine::State& s = current_state();
    if (key_available(s)) signal_event(s, event);
}

void script_key(Machine::State& s, EFI_INPUT_KEY key, std::optional<Time> at) {
    // With no time given, the key is due at once.
    const Time when = at ? *at : s.now;
    // Keep the queue in time order; keys at the same time stay in script order.
    auto pos = std::upper_bound(s.keys.begin(), s.keys.end(), when,
                                [](Time t, const ScriptedKey& k) { return t < k.at; });
    s.keys.insert(pos, ScriptedKey{key, when});
}

}  // namespace

// Checking the front suffices because script_key keeps the queue sorted by time.
bool key_available(const Machine::State& s) { return !s.keys.empty() && s.keys.front().at <= s.now; }

void install_console(Machine& m, Machine::State& s) {
    s.con_in.Reset = in_reset;
    s.con_in.ReadKeyStroke = read_key_stroke;
    s.con_in.WaitForKey = create_event(s, EVT_NOTIFY_WAIT, TPL_NOTIFY, wait_for_key_notify, nullptr);
    EFI_HANDLE h = nullptr;
    install_protocol_entry(s, &h, kTextInGuid, &s.con_in);
    s.con_in_handle = h;
    s.st.ConsoleInHandle = h;
    s.st.ConIn = &s.con_in;
    install_console_out(s);
}

void Machine::press_key(char16_t unicode, std::optional<Time> at) {
    script_key(*state_, EFI_INPUT_KEY{0, unicode}, at);
}

void Machine::press_scan_key(UINT16 scan_code, std::optional<Time> at) {
    script_key(*state_, EFI_INPUT_KEY{scan_code, 0}, at);
}

// Every character gets the same time, so upper_bound keeps them in text order.
void Machine::type_text(const std::u16string& text, std::optional<Time> at) {
    for (char16_t c : text) press_key(c, at);
}

// Counts every queued key, including those not yet due.
size_t Machine::keys_pending() const { return state_->keys.size(); }

}  // namespace simfw
