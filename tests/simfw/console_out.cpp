// ConOut (also StdErr): a text output protocol that captures what is written.
#include "simfw/state.h"

namespace simfw {

namespace {

// EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID
constexpr EFI_GUID kTextOutGuid = {0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// Compares This with the machine's one ConOut instance; StdErr points at the same instance, so
// writes through either pass.
bool check_this(Machine::State& s, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, Service service) {
    if (self == &s.con_out) return true;
    ADD_FAILURE() << "simfw: " << service_name(service) << " called with This=" << self
                  << ", not the ConOut protocol " << &s.con_out;
    return false;
}

// Each entry point uses this macro, which declares s for the function body and returns
// EFI_INVALID_PARAMETER on a wrong This.
#define SIMFW_CON_OUT_ENTER(service)                                                         \
    SIMFW_ENTER(service);                                                                    \
    Machine::State& s = current_state();                                                     \
    if (!check_this(s, self, service)) return EFI_INVALID_PARAMETER

EFI_STATUS out_reset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_Reset);
    // Reset only homes the cursor; the captured text is kept.
    s.con_out_mode.CursorColumn = s.con_out_mode.CursorRow = 0;
    return EFI_SUCCESS;
}

EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_OutputString);
    if (!text) return EFI_INVALID_PARAMETER;
    // char16_length measures up to the NUL, so the terminator is not captured.
    std::u16string chunk(text, char16_length(text));
    // console accumulates all text, while console_writes keeps one entry per call so tests can
    // check how output was split.
    s.console += chunk;
    s.console_writes.push_back(std::move(chunk));
    return EFI_SUCCESS;
}

EFI_STATUS test_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_TestString);
    // Every non-null string is reported as printable.
    return text ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS query_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode, UINTN* columns, UINTN* rows) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_QueryMode);
    if (!columns || !rows) return EFI_INVALID_PARAMETER;
    // Mode 0, at 80 columns by 25 rows, is the only mode, matching MaxMode 1 set in
    // install_console_out.
    if (mode != 0) return EFI_UNSUPPORTED;
    *columns = 80;
    *rows = 25;
    return EFI_SUCCESS;
}

EFI_STATUS set_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_SetMode);
    return mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS set_attribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_SetAttribute);
    // The attribute is stored narrowed to INT32 and not otherwise checked.
    s.con_out_mode.Attribute = static_cast<INT32>(attribute);
    return EFI_SUCCESS;
}

EFI_STATUS clear_screen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_ClearScreen);
    // Clearing the screen homes the cursor but leaves the captured text alone.
    s.con_out_mode.CursorColumn = s.con_out_mode.CursorRow = 0;
    return EFI_SUCCESS;
}

EFI_STATUS set_cursor_position(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN column, UINTN row) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_SetCursorPosition);
    // Bounds follow the single 80x25 mode: column 79, row 24 is the last valid position.
    if (column >= 80 || row >= 25) return EFI_UNSUPPORTED;
    s.con_out_mode.CursorColumn = static_cast<INT32>(column);
    s.con_out_mode.CursorRow = static_cast<INT32>(row);
    return EFI_SUCCESS;
}

EFI_STATUS enable_cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN visible) {
    SIMFW_CON_OUT_ENTER(Service::ConOut_EnableCursor);
    s.con_out_mode.CursorVisible = visible;
    return EFI_SUCCESS;
}

}  // namespace

void install_console_out(Machine::State& s) {
    // Fields in order are MaxMode 1, Mode 0, Attribute 0x07 (light gray on black), cursor column
    // 0, row 0, and cursor visible.
    s.con_out_mode = {1, 0, 0x07, 0, 0, 1};
    // Positional initialization: the functions must stay in the protocol's field order, with Mode
    // last.
    s.con_out = {out_reset,  output_string, test_string,         query_mode,    set_mode,
                 set_attribute, clear_screen, set_cursor_position, enable_cursor, &s.con_out_mode};
    EFI_HANDLE h = nullptr;
    install_protocol_entry(s, &h, kTextOutGuid, &s.con_out);
    s.con_out_handle = h;
    s.st.ConsoleOutHandle = h;
    s.st.ConOut = &s.con_out;
    // Standard error goes to the same console (and the same capture).
    s.st.StandardErrorHandle = h;
    s.st.StdErr = &s.con_out;
}

std::string Machine::console_text() const { return utf16_to_utf8(state_->console); }
const std::u16string& Machine::console_utf16() const { return state_->console; }
const std::vector<std::u16string>& Machine::console_writes() const { return state_->console_writes; }

// Both capture forms are cleared together; the cursor and mode state stay as they are.
void Machine::clear_console() {
    state_->console.clear();
    state_->console_writes.clear();
}

}  // namespace simfw
