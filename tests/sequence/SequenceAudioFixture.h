// Sequences with audio: the fixture with sound on, played through an output unit the test drives
// by hand, and script errors for audio faults so that a wrong call cannot pass unseen.
#pragma once

#include "SequenceFixture.h"
#include "audio/Audio_Interface.h"
#include "qzal/ManualOutputUnit.h"
#include "qzal/QZAL_AudioUnit.h"
#include "vm/Code_Property.h"

class SequenceAudioFixture : public SequenceFixture {
 protected:
  void SetUp() override {
    SequenceFixture::SetUp();
    Code_InstallObjectHooks();
    m_Unit = ManualOutputUnit();
    QZAL_InstallAudioUnit(&m_Unit);
    Audio_SetDisabled(false);
    Audio_SetThrowOnError(true);
  }
  void TearDown() override {
    Audio_Quit();
    QZAL_InstallAudioUnit(nullptr);
    SequenceFixture::TearDown();
  }
  QZALAudioUnitFuncs m_Unit;
};
