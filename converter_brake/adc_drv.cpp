/*
 * Turns the latest ADC counts into per-unit voltages and currents, temperatures and supply
 * readings, all kept in the global adc. The interrupt of sequencer 0 scales the two fast voltages
 * itself, while the periodic functions pick up the other results without waiting for a conversion.
 * AdcDrv_slow_calc supplies the gains and filter factors that the rest multiply by. These are 0 in
 * the defaults, so it has to run before the first AdcDrv_ms_calc, which seeds the filters.
 */
#include "converter_brake/adc_drv.h"

#include "converter_brake/IC/ic_ctrl.h"
#include "converter_brake/IC/ic_pwm.h"
#include "converter_brake/cb_build.h"
#include "converter_brake/protect.h"
#include "converter_brake/simulator.h"
#include "converter_brake/sm_sys.h"
#include "platform/k1921/adc.h"
#include "platform/k1921/pwm.h"

constinit TAdcDrv adc = ADC_DRV_DEFAULTS;
uint16_t adcRawResults[ADC_RAW_READOUTS] = {};

namespace {
// Sensor voltage in volts (X, rising) against temperature (Y), both in IQ24: 0.646 V gives 2. Each
// module gets its own copy, so one curve can be changed without the other.
constexpr TLookUpXY temperature_curve() {
  TLookUpXY c = LOOKUP_DEFAULTS;
  const float x[6] = {0.137f, 0.316f, 0.646f, 1.178f, 1.931f, 3.918f};
  const float y[6] = {0, 1, 2, 3, 4, 6};
  for (int i = 0; i < 6; ++i) {
    c.X[i] = fw::iq::from_f32<24>(x[i]);
    c.Y[i] = fw::iq::from_f32<24>(y[i]);
  }
  return c;
}

constexpr uint32_t kSeq0Channels = (1u << ADC_CH_UPL) | (1u << ADC_CH_UIN);
constexpr uint32_t kSeq1Channels = (1u << ADC_CH_IBR) | (1u << ADC_CH_IDCDC) | (1u << ADC_CH_T_IC) |
                                   (1u << ADC_CH_T_BR) | (1u << ADC_CH_PWR15) | (1u << ADC_CH_UDC) |
                                   (1u << ADC_CH_PWR075) | (1u << ADC_CH_PWR003);

// The latest result of a channel: comparator n watches channel n.
uint16_t result(unsigned channel) {
  return static_cast<uint16_t>(k1921::NT_ADC()->DC[channel].DCVAL.read() & k1921::ADC_RESULT_MASK);
}

int32_t scaled(int32_t gain, int32_t counts) {
  return static_cast<int32_t>(static_cast<int64_t>(gain) * counts);
}

void start_trigger(unsigned module, uint32_t period) {
  k1921::PwmBlock* r = k1921::NT_PWM(module);
  r->TBCTL = k1921::TBCTL_CTRMODE::val(k1921::TB_COUNT_UP) | k1921::TBCTL_CLKDIV::val(k1921::TB_DIV1) |
             k1921::TBCTL_HSPCLKDIV::val(k1921::TB_HSDIV1);
  r->TBPRD = period;
  r->ETSEL = k1921::ETSEL_SOCAEN | k1921::ETSEL_SOCASEL::val(k1921::ET_CTR_PRD);
}

// First-order low-pass: moves the filtered value by the fraction k of its distance to the new one.
void filter_step(int32_t* filtered, int32_t instant, int32_t k) {
  *filtered = fw::iq::wrap_add(*filtered, _IQ24mpy(k, fw::iq::wrap_sub(instant, *filtered)));
}
}  // namespace

constinit TLookUpXY uToTempBR = temperature_curve();
constinit TLookUpXY uToTempIC = temperature_curve();

void AdcDrv_init(SAdcDrv* p) {
  p->tBRmodule.uToDegTable = &uToTempBR;
  p->tICmodule.uToDegTable = &uToTempIC;
  p->firstTemperatureMeasurement = 1;
  p->firstMonitorsMeasurement = 1;
  k1921::AdcBlock* a = k1921::NT_ADC();
  a->SEQSTOP = 0xFFu;
  a->SEQEN = 0xFFu;
  a->SEQ[0].SRQSEL = kSeq0Channels;
  a->SEQ[0].DCEN = kSeq0Channels;
  a->SEQ[1].SRQSEL = kSeq1Channels;
  a->SEQ[1].DCEN = kSeq1Channels;
  for (unsigned c = 0; c < 32; ++c) {
    if ((kSeq0Channels | kSeq1Channels) & (1u << c)) a->DC[c].DCCTL = c;
  }
  for (auto& s : a->SEQ) s.SEQ_CTL = 0;
  for (auto& m : a->PP) m = k1921::ADC_PP_ENABLE | k1921::ADC_PP_OM_ACTIVE;
  // Only sequencer 0 raises an interrupt; the results of sequencer 1 wait in the DCVAL registers
  // for the periodic functions.
  a->IM = 1u << 0;
  a->EMUX = k1921::ADC_TRIG_PWM0_SOCA | (k1921::ADC_TRIG_PWM6_SOCA << 4);
  start_trigger(0, 500);    // every 501 cycles: 5.01 us
  start_trigger(6, 20000);  // every 200.01 us
}

void ADC_SEQ0_IRQHandler() {
  isrStats.adcIsrCounter += 1;
  SAdcDrv* p = &adc;
  p->Uin.valueInstant = simulator.settings.bit.simUin ? simulator.Uin
                                                      : scaled(p->Uin.gainNom, result(ADC_CH_UIN) - p->Uin.offset);
  p->Upl.valueInstant = simulator.settings.bit.simUpl ? simulator.Upl
                                                      : scaled(p->Upl.gainNom, result(ADC_CH_UPL) - p->Upl.offset);
  // The 64-bit difference cannot wrap. The stage is switched off right here only in the short
  // state, and UplStepFlag passes the event on.
  if (static_cast<int64_t>(p->Upl.valueInstant) - p->Uin.valueInstant > icSmProt.UdiffMax &&
      icSmCtrl.state == IC_SM_CTRL_SHORT) {
    icPwm.off(&icPwm);
    icSmCmd.UplStepFlag = 1;
  }
  k1921::NT_ADC()->ISC = 1u << 0;
}

void AdcDrv_fast_calc(SAdcDrv* p) {
  // The current channels read zero at mid-scale, so 2048 is taken off besides the offset, and
  // their gain is per 2048 counts. With offset 0, 3072 counts give half of scale / IbrNom.
  p->Ibr.valueInstant = simulator.settings.bit.simIBR
                            ? simulator.Ibr
                            : scaled(p->Ibr.gainNom, result(ADC_CH_IBR) - p->Ibr.offset - 2048);
  p->Idcdc.valueInstant = scaled(p->Idcdc.gainNom, result(ADC_CH_IDCDC) - p->Idcdc.offset - 2048);
  p->Udc.valueInstant = simulator.settings.bit.simUdc ? simulator.Udc
                                                      : scaled(p->Udc.gainNom, result(ADC_CH_UDC) - p->Udc.offset);
  // The index mask needs a power-of-two size, and the shift by 2 below fits exactly four entries.
  // The buffer starts as zeros, which pull down the first three averages.
  p->Udc.buffer[p->Udc.pointer & (ADC_AVG_BUFF_SIZE - 1)] = p->Udc.valueInstant;
  p->Udc.pointer = static_cast<int16_t>((p->Udc.pointer + 1) & (ADC_AVG_BUFF_SIZE - 1));
  int64_t sum = 0;
  for (int32_t v : p->Udc.buffer) sum += v;
  p->Udc.valueAveraged = static_cast<int32_t>(sum >> 2);
  icPwm.fpgaTzState = cb_pin_level(FPGA_PIN);
}

void ADC_Calc_Temp_Chan(SAdcTempChannel* c, uint16_t adcResult) {
  c->voltage = scaled(c->voltageGain, adcResult - c->offset);
  c->valueInstant = c->uToDegTable != nullptr ? c->uToDegTable->calc_NoExtrapolation(c->voltage, c->uToDegTable) : 0;
  filter_step(&c->valueFiltered, c->valueInstant, c->kFilter);
}

void ADC_Calc_PwrMon_Chan(SAdcPowerMonitor* m, uint16_t adcResult) {
  m->valueInstant = scaled(m->voltageGain, adcResult - m->offset);
  filter_step(&m->valueFiltered, m->valueInstant, m->kFilter);
}

void getMuxedTemperature(SAdcDrv* p) {
  p->muxNumber = static_cast<uint16_t>(2 * cb_pin_level(ADC_MUX_PIN_2) + cb_pin_level(ADC_MUX_PIN_1));
  // The sensors are read only when the multiplexer stands at 3 in two calls running, so a result
  // converted around the switch-over is not used. Otherwise the filtered temperatures keep their
  // last values.
  if (p->muxNumber == 3 && p->muxNumberPrev == 3) {
    p->tBRmodule.calcTemp(&p->tBRmodule, result(ADC_CH_T_BR));
    p->tICmodule.calcTemp(&p->tICmodule, result(ADC_CH_T_IC));
    // The first reading replaces the filter output, which would otherwise creep up from 0 with the
    // filter time constant.
    if (p->firstTemperatureMeasurement) {
      p->firstTemperatureMeasurement = 0;
      p->tBRmodule.valueFiltered = p->tBRmodule.valueInstant;
      p->tICmodule.valueFiltered = p->tICmodule.valueInstant;
    }
  }
  p->muxNumberPrev = p->muxNumber;
}

void AdcDrv_ms_calc(SAdcDrv* p) {
  if (simulator.settings.bit.simTemperatures) {
    p->tBRmodule.valueFiltered = simulator.tBR;
    p->tICmodule.valueFiltered = simulator.tIC;
  } else {
    getMuxedTemperature(p);
  }
  p->pwrMon075.calc(&p->pwrMon075, result(ADC_CH_PWR075));
  p->pwrMon003.calc(&p->pwrMon003, result(ADC_CH_PWR003));
  p->pwrMon15.calc(&p->pwrMon15, result(ADC_CH_PWR15));
  if (p->firstMonitorsMeasurement) {
    p->firstMonitorsMeasurement = 0;
    p->pwrMon075.valueFiltered = p->pwrMon075.valueInstant;
    p->pwrMon003.valueFiltered = p->pwrMon003.valueInstant;
    p->pwrMon15.valueFiltered = p->pwrMon15.valueInstant;
  }
}

void AdcDrv_slow_calc(SAdcDrv* p) {
  constexpr unsigned kRawChannels[ADC_RAW_READOUTS] = {ADC_CH_UPL,  ADC_CH_UIN,  ADC_CH_UDC,    ADC_CH_IBR,   ADC_CH_IDCDC,
                                                       ADC_CH_T_IC, ADC_CH_T_BR, ADC_CH_PWR075, ADC_CH_PWR003};
  for (unsigned i = 0; i < ADC_RAW_READOUTS; ++i) adcRawResults[i] = result(kRawChannels[i]);
  // The quotient of the settings as IQ24 (the same single-precision quotient as that of the
  // two values scaled by 65536), then per count.
  p->Ibr.gainNom = _IQ24div(p->Ibr.scale, drv_params.IbrNom) / 2048;
  p->Idcdc.gainNom = _IQ24div(p->Idcdc.scale, drv_params.IdcdcNom) / 2048;
  // Udc, Uin and Upl share the base Unom; the subtraction of Uin from Upl in the interrupt relies
  // on that.
  p->Udc.gainNom = _IQ24div(p->Udc.scale, drv_params.Unom) / 4096;
  p->Uin.gainNom = _IQ24div(p->Uin.scale, drv_params.Unom) / 4096;
  p->Upl.gainNom = _IQ24div(p->Upl.scale, drv_params.Unom) / 4096;
  p->tBRmodule.voltageGain = p->tBRmodule.voltageScale / 4096;
  p->tICmodule.voltageGain = p->tICmodule.voltageScale / 4096;
  p->pwrMon075.voltageGain = p->pwrMon075.voltageScale / 4096;
  p->pwrMon003.voltageGain = p->pwrMon003.voltageScale / 4096;
  p->pwrMon15.voltageGain = p->pwrMon15.voltageScale / 4096;
  p->tBRmodule.tFilter = p->temperatureTf;
  p->tICmodule.tFilter = p->temperatureTf;
  p->pwrMon075.tFilter = p->pwrMonTf;
  p->pwrMon003.tFilter = p->pwrMonTf;
  p->pwrMon15.tFilter = p->pwrMonTf;
  // 16777 is 0.001 in IQ24, the 1 ms call period in seconds, so the factor is period / time
  // constant: 0.001 for 1 s, 0.01 for 0.1 s. Calling AdcDrv_ms_calc at another rate would change
  // the filtering.
  for (SAdcTempChannel* c : {&p->tBRmodule, &p->tICmodule}) c->kFilter = _IQ24div(16777, c->tFilter);
  for (SAdcPowerMonitor* m : {&p->pwrMon075, &p->pwrMon003, &p->pwrMon15}) m->kFilter = _IQ24div(16777, m->tFilter);
}
