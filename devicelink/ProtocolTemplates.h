/*
 * Gives the protocol's message templates one name per number, each name a const reference to the
 * object that protocolTemplate returns for that number. The references own nothing: the messages
 * live behind protocolTemplate, which builds them when the first call comes, normally from the
 * initialisers here. As createMessage and matches write into the message they are called on, code
 * takes a copy of a template and builds or matches with that. The const in the reference type
 * makes the compiler refuse either call on the shared object.
 */
#pragma once

#include "devicelink/SysExMessage.h"

// The pedal protocol's 56 shared message templates, T0 to T55. They are only ever copied (into commands)
// and compared against; nothing writes to them.

constexpr int protocolTemplateCount = 56;

// Template T<number>, built on first call; throws std::out_of_range outside 0..55.
const SysExMessage& protocolTemplate(int number);

// Safe in static initialisers: inline references are bound before any later definition in a unit including this.
inline const SysExMessage& T0 = protocolTemplate(0);
// The number in the name and the one in the call have to agree. All references share one type, so
// a slip such as T1 bound to protocolTemplate(2) would compile and show up only as a wrong
// message.
inline const SysExMessage& T1 = protocolTemplate(1);
inline const SysExMessage& T2 = protocolTemplate(2);
inline const SysExMessage& T3 = protocolTemplate(3);
inline const SysExMessage& T4 = protocolTemplate(4);
inline const SysExMessage& T5 = protocolTemplate(5);
inline const SysExMessage& T6 = protocolTemplate(6);
inline const SysExMessage& T7 = protocolTemplate(7);
inline const SysExMessage& T8 = protocolTemplate(8);
inline const SysExMessage& T9 = protocolTemplate(9);
inline const SysExMessage& T10 = protocolTemplate(10);
inline const SysExMessage& T11 = protocolTemplate(11);
inline const SysExMessage& T12 = protocolTemplate(12);
inline const SysExMessage& T13 = protocolTemplate(13);
inline const SysExMessage& T14 = protocolTemplate(14);
inline const SysExMessage& T15 = protocolTemplate(15);
// FsRespondence reads matched copies of this one. BasicRespondence would take just the first of
// the five groups, so a code of -1 would come out as 127.
inline const SysExMessage& T16 = protocolTemplate(16);
inline const SysExMessage& T17 = protocolTemplate(17);
inline const SysExMessage& T18 = protocolTemplate(18);
inline const SysExMessage& T19 = protocolTemplate(19);
inline const SysExMessage& T20 = protocolTemplate(20);
inline const SysExMessage& T21 = protocolTemplate(21);
inline const SysExMessage& T22 = protocolTemplate(22);
inline const SysExMessage& T23 = protocolTemplate(23);
inline const SysExMessage& T24 = protocolTemplate(24);
inline const SysExMessage& T25 = protocolTemplate(25);
inline const SysExMessage& T26 = protocolTemplate(26);
inline const SysExMessage& T27 = protocolTemplate(27);
inline const SysExMessage& T28 = protocolTemplate(28);
inline const SysExMessage& T29 = protocolTemplate(29);
inline const SysExMessage& T30 = protocolTemplate(30);
inline const SysExMessage& T31 = protocolTemplate(31);
inline const SysExMessage& T32 = protocolTemplate(32);
inline const SysExMessage& T33 = protocolTemplate(33);
inline const SysExMessage& T34 = protocolTemplate(34);
inline const SysExMessage& T35 = protocolTemplate(35);
inline const SysExMessage& T36 = protocolTemplate(36);
inline const SysExMessage& T37 = protocolTemplate(37);
inline const SysExMessage& T38 = protocolTemplate(38);
inline const SysExMessage& T39 = protocolTemplate(39);
inline const SysExMessage& T40 = protocolTemplate(40);
inline const SysExMessage& T41 = protocolTemplate(41);
inline const SysExMessage& T42 = protocolTemplate(42);
inline const SysExMessage& T43 = protocolTemplate(43);
inline const SysExMessage& T44 = protocolTemplate(44);
inline const SysExMessage& T45 = protocolTemplate(45);
inline const SysExMessage& T46 = protocolTemplate(46);
inline const SysExMessage& T47 = protocolTemplate(47);
inline const SysExMessage& T48 = protocolTemplate(48);
inline const SysExMessage& T49 = protocolTemplate(49);
inline const SysExMessage& T50 = protocolTemplate(50);
inline const SysExMessage& T51 = protocolTemplate(51);
inline const SysExMessage& T52 = protocolTemplate(52);
inline const SysExMessage& T53 = protocolTemplate(53);
inline const SysExMessage& T54 = protocolTemplate(54);
// The highest number, protocolTemplateCount - 1. A reference beyond the accepted range would throw
// while statics are initialised, where no handler can catch it and the program terminates.
inline const SysExMessage& T55 = protocolTemplate(55);
