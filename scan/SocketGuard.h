// Owns one socket descriptor and closes it when the owner's scope ends, also
// when a kill unwinds a probe; a failed close is reported on the console.
#pragma once

class TSocketGuard {
 public:
  explicit TSocketGuard(int descriptor) : Descriptor(descriptor) {}
  ~TSocketGuard() { Close(); }
  TSocketGuard(const TSocketGuard &) = delete;
  TSocketGuard &operator=(const TSocketGuard &) = delete;

  int Get() const { return Descriptor; }
  bool IsValid() const { return Descriptor >= 0; }
  void Close();

 private:
  int Descriptor;
};
