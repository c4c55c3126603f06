#pragma once
// Photon-HDF5 replays without the HDF5 library in the server: each file is
// read by a chronode-hdf5-reader process of its own, started from beside
// libChronode.so. A file the library fails on, even by crashing, is refused
// with a TagFileError and the server goes on.
namespace chronode::native {

// Adds Photon-HDF5 to the formats openTagFile() reads, through the reader.
void installPhotonHdf5Process();

}  // namespace chronode::native
