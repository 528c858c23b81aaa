// Stops PCI bus mastering before the hand-over when asked to.
#pragma once

// Disconnects drivers from functions off bus 0 (displays excepted) and clears
// Bus Master Enable on PCI-to-PCI bridges. Reports problems; never fails.
void efi_quiesce_pci_bridges();
