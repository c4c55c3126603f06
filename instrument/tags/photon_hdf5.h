#pragma once
// Photon-HDF5 files, the open format that analysis packages of
// single-molecule and TCSPC data read and write: the photon_data group's
// timestamps (integers in the unit its timestamps_specs give) and
// detectors. Read and written through the HDF5 library, which only the
// programs that call installPhotonHdf5() link.
//
// Channels: detector d from 0 to 7 is channel d + 1, detector 8 + n channel
// -(n + 1) (what a tag file's falling edges become when written); other
// detectors lie beyond a virtual device's inputs and the replay skips them.
namespace chronode::tags {

// The first bytes of every HDF5 file.
inline constexpr char kHdf5Signature[] = "\x89HDF\r\n\x1a\n";

// Adds Photon-HDF5 to the formats openTagFile() reads and convertTagFile()
// writes ("photon-hdf5").
void installPhotonHdf5();

}  // namespace chronode::tags
