#pragma once
// Which image a variant-built module is compiled for. The build defines exactly one
// FW_IMAGE_<NAME>=1; the others read as 0 so that record layouts can use #if.

#ifndef FW_IMAGE_TRACTION_DRIVE
#define FW_IMAGE_TRACTION_DRIVE 0
#endif
#ifndef FW_IMAGE_TRACTION_MASTER
#define FW_IMAGE_TRACTION_MASTER 0
#endif
#ifndef FW_IMAGE_CONVERTER_BRAKE
#define FW_IMAGE_CONVERTER_BRAKE 0
#endif
#ifndef FW_IMAGE_DIO_MODULE
#define FW_IMAGE_DIO_MODULE 0
#endif
#ifndef FW_IMAGE_DIO_MODULE_EARLY
#define FW_IMAGE_DIO_MODULE_EARLY 0
#endif

#if (FW_IMAGE_TRACTION_DRIVE + FW_IMAGE_TRACTION_MASTER + FW_IMAGE_CONVERTER_BRAKE + \
     FW_IMAGE_DIO_MODULE + FW_IMAGE_DIO_MODULE_EARLY) != 1
#error "exactly one FW_IMAGE_<NAME> must be defined for a per-image module"
#endif

// The three traction images run on the K1921VK01T; both revisions of the I/O module on the GD32F405.
#define FW_IMAGE_K1921 (FW_IMAGE_TRACTION_DRIVE || FW_IMAGE_TRACTION_MASTER || FW_IMAGE_CONVERTER_BRAKE)
#define FW_IMAGE_DIO (FW_IMAGE_DIO_MODULE || FW_IMAGE_DIO_MODULE_EARLY)

namespace fw {
enum class Image { traction_drive, traction_master, converter_brake, dio_module, dio_module_early };

inline constexpr Image kImage =
#if FW_IMAGE_TRACTION_DRIVE
    Image::traction_drive;
#elif FW_IMAGE_TRACTION_MASTER
    Image::traction_master;
#elif FW_IMAGE_CONVERTER_BRAKE
    Image::converter_brake;
#elif FW_IMAGE_DIO_MODULE
    Image::dio_module;
#else
    Image::dio_module_early;
#endif
}  // namespace fw
