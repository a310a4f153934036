/*
 * Turns the two CPU layouts into blobs of 32-bit floats and back. The bytes carry no field names
 * and no mark of the layout, so each Read must take the fields in the order its Write gives them,
 * and the caller must choose the matching type first.
 */
#include "lang/pack/sm_cpu.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

void CpuWindow::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) {
    o.WriteFloat(User).WriteFloat(System).WriteFloat(Idle).WriteFloat(ProcessorQueueLength);
  });
}

void CpuWindow::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    User = i.ReadFloat();
    System = i.ReadFloat();
    Idle = i.ReadFloat();
    ProcessorQueueLength = i.ReadFloat();
  });
}

void CpuLinux::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) {
    o.WriteFloat(User).WriteFloat(System).WriteFloat(Idle).WriteFloat(Nice).WriteFloat(Irq);
    o.WriteFloat(Softirq).WriteFloat(Steal).WriteFloat(Iowait);
    o.WriteFloat(Load1).WriteFloat(Load5).WriteFloat(Load15);
  });
}

void CpuLinux::Read(DataInputX& in) {
  // Missing trailing fields read as zeros: a 32-byte blob fills User to Iowait and leaves the
  // three loads at 0.
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    User = i.ReadFloat();
    System = i.ReadFloat();
    Idle = i.ReadFloat();
    Nice = i.ReadFloat();
    Irq = i.ReadFloat();
    Softirq = i.ReadFloat();
    Steal = i.ReadFloat();
    Iowait = i.ReadFloat();
    Load1 = i.ReadFloat();
    Load5 = i.ReadFloat();
    Load15 = i.ReadFloat();
  });
}

}  // namespace ostrel
