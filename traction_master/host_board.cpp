/*
 * Describes the traction master to the K1921 host board and passes capture edges, compare readings
 * and ADC levels between probe records and its models.
 */
#include "traction_master/host_board.h"

namespace tm_host {

const k1921::host::BoardSpec kBoard = {
    .summary = "The traction master on the K1921 models: the vehicle's supervisor on both CAN lines.",
    .pass_ticks = 10000,  // 100 us per background pass
    .node_option = true,
    .inputs = nullptr,
    .options = nullptr,
};

fw::host::BootConfig config() { return k1921::host::config(kBoard); }

void capture_edge(CaptureEdge& e) { k1921::host::models().cap.edge(e.unit, e.stamp); }

// The caller sets unit; the reading comes back in value.
void pwm_cmpb(PwmCompare& q) { q.value = k1921::host::models().pwm.cmpb(q.unit); }

void adc_channel(AdcLevel& a) { k1921::host::models().adc.set_channel(a.channel, a.level); }

}  // namespace tm_host
