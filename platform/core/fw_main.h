#pragma once
// The image's entry and its background loop, as both builds need them. On the target the
// entry is main, called by the reset handler; on the host a boot runner (platform/host/boot.h)
// calls it, and each background pass gives the runner the chance to let virtual time pass and
// to stop the image where a test wants it.
#if FW_TARGET
#define FW_IMAGE_MAIN() int main()
#define FW_BACKGROUND_PASS() ((void)0)
#else
namespace fw::host {
void background_pass();
}
#define FW_IMAGE_MAIN() int fw_image_main()
#define FW_BACKGROUND_PASS() (::fw::host::background_pass())
#endif
