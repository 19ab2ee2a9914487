/*
 * Maps an SPI unit's registers onto a struct and supplies the constants that configure and poll
 * it. The fields describe bit positions, the option constants are built from them, and spi_init()
 * merges those options into CTL0. Callers then use the flag constants with spi_i2s_flag_get() to
 * pace their data transfers.
 */
#pragma once
// SPI units of the GD32F405 (SPI1 at 0x40003800) and the library's SPI functions.
#include <cstddef>
#include <cstdint>

#include "platform/core/fw_reg.h"
#include "platform/gd32/gd32_types.h"

namespace gd32 {

// Member order is the hardware layout: each register's offset follows from its position, so
// nothing may be inserted or reordered.
struct SpiRegs {
  fw::Reg32 CTL0;  // 0x00
  fw::Reg32 CTL1;  // 0x04
  fw::Reg32 STAT;  // 0x08
  fw::Reg32 DATA;  // 0x0C
  fw::Reg32 CRCPOLY;
  fw::Reg32 RCRC;
  fw::Reg32 TCRC;
  fw::Reg32 I2SCTL;
  fw::Reg32 I2SPSC;
};
static_assert(offsetof(SpiRegs, DATA) == 0x0C);
inline SpiRegs& spi_regs(uint32_t base) { return *fw::block_at<SpiRegs>(base); }

using SPI_CTL0_CKPH = fw::Field<0, 1>;
using SPI_CTL0_CKPL = fw::Field<1, 1>;
using SPI_CTL0_MSTMOD = fw::Field<2, 1>;
using SPI_CTL0_PSC = fw::Field<3, 3>;     // divider 2 << PSC
using SPI_CTL0_SPIEN = fw::Field<6, 1>;
using SPI_CTL0_LF = fw::Field<7, 1>;      // LSB first
using SPI_CTL0_SWNSS = fw::Field<8, 1>;
using SPI_CTL0_SWNSSEN = fw::Field<9, 1>;
using SPI_CTL0_FF16 = fw::Field<11, 1>;
using SPI_STAT_RBNE = fw::Field<0, 1>;
using SPI_STAT_TBE = fw::Field<1, 1>;
using SPI_STAT_TRANS = fw::Field<7, 1>;   // transmission ongoing

}  // namespace gd32

inline constexpr uint32_t SPI1 = gd32::kSPI1;

inline constexpr uint32_t SPI_TRANSMODE_FULLDUPLEX = 0;
// With software NSS a master needs its internal select level high, or the hardware drops it out of
// master mode; hence SWNSS is included here.
inline constexpr uint32_t SPI_MASTER = gd32::SPI_CTL0_MSTMOD::mask | gd32::SPI_CTL0_SWNSS::mask;
inline constexpr uint32_t SPI_FRAMESIZE_8BIT = 0;
inline constexpr uint32_t SPI_CK_PL_LOW_PH_1EDGE = 0;
inline constexpr uint32_t SPI_NSS_SOFT = gd32::SPI_CTL0_SWNSSEN::mask;
// Codes 0 to 7 select dividers 2 to 256: code 7 gives 2 << 7 = 256.
constexpr uint32_t SPI_PSC(uint32_t code) { return gd32::SPI_CTL0_PSC::val(code); }
inline constexpr uint32_t SPI_PSC_256 = SPI_PSC(7);
inline constexpr uint32_t SPI_ENDIAN_MSB = 0;

inline constexpr uint32_t SPI_FLAG_RBNE = gd32::SPI_STAT_RBNE::mask;
inline constexpr uint32_t SPI_FLAG_TBE = gd32::SPI_STAT_TBE::mask;
// Remains set while the last frame is still shifting out, after TBE has already reported an empty
// buffer.
inline constexpr uint32_t SPI_FLAG_TRANS = gd32::SPI_STAT_TRANS::mask;

// Members hold ready-shifted CTL0 bits and have no default values, so run spi_struct_para_init()
// before setting single ones.
struct spi_parameter_struct {
  uint32_t device_mode;
  uint32_t trans_mode;
  uint32_t frame_size;
  uint32_t nss;
  uint32_t endian;
  uint32_t clock_polarity_phase;
  uint32_t prescale;
};

void spi_struct_para_init(spi_parameter_struct* p);
void spi_init(uint32_t spi_periph, const spi_parameter_struct* p);
void spi_enable(uint32_t spi_periph);
void spi_disable(uint32_t spi_periph);
void spi_i2s_data_transmit(uint32_t spi_periph, uint16_t data);
uint16_t spi_i2s_data_receive(uint32_t spi_periph);
FlagStatus spi_i2s_flag_get(uint32_t spi_periph, uint32_t flag);
