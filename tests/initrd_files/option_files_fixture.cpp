/*
 * Returns a loaded block's pages only when its load reported success; otherwise nothing is freed.
 */
#include "initrd_files/option_files_fixture.h"

#include "firmware/page_alloc.h"

namespace initrd_files_test {

void OptionFiles::release(const Loaded& loaded) {
    if (loaded.status == EFI_SUCCESS) efi_release_pages(loaded.length, loaded.address);
}

}  // namespace initrd_files_test
