// The landmark block of the parallel mode's data message (landmsg.cpp).
#pragma once

// Installs the packer and the unpacker of the block in the parallel layer.
void install_landmark_messages();
