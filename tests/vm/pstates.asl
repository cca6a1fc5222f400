/*
 * The virtual machine's extra ACPI table: P-states for its four CPUs, so
 * acpi-cpufreq gives each a policy of its own with a real frequency table,
 * and two thermal zones. The emulator names its CPUs \_SB.CPUS.C000 to C003.
 */
DefinitionBlock ("", "SSDT", 2, "THORNQ", "PSTATES", 1)
{
    External (\_SB.CPUS.C000, ProcessorObj)
    External (\_SB.CPUS.C001, ProcessorObj)
    External (\_SB.CPUS.C002, ProcessorObj)
    External (\_SB.CPUS.C003, ProcessorObj)

    Scope (\_SB)
    {
        /*
         * Control and status through an I/O port the emulator leaves
         * unassigned: writes go nowhere and reads give all ones, so every
         * state's status is 0xFFFF and the kernel takes the first state that
         * matches, the top one, as the current frequency. (An interface in
         * the CPU's own registers needs Enhanced SpeedStep, which the
         * emulator does not offer.)
         */
        Name (PCTX, Package ()
        {
            ResourceTemplate () { Register (SystemIO, 16, 0, 0x0E0) },
            ResourceTemplate () { Register (SystemIO, 16, 0, 0x0E0) }
        })
        /* MHz, mW, latency and bus-master latency in us, control, status. */
        Name (PSSX, Package ()
        {
            Package () { 2000, 15000, 10, 10, 0x1400, 0xFFFF },
            Package () { 1800, 12500, 10, 10, 0x1200, 0xFFFF },
            Package () { 1600, 10500, 10, 10, 0x1000, 0xFFFF },
            Package () { 1400,  8500, 10, 10, 0x0E00, 0xFFFF },
            Package () { 1200,  7000, 10, 10, 0x0C00, 0xFFFF },
            Package () { 1000,  5500, 10, 10, 0x0A00, 0xFFFF },
            Package () {  800,  4000, 10, 10, 0x0800, 0xFFFF }
        })
    }

    Scope (\_SB.CPUS.C000)
    {
        Method (_PCT, 0) { Return (\_SB.PCTX) }
        Method (_PSS, 0) { Return (\_SB.PSSX) }
        Method (_PPC, 0) { Return (0) }
    }
    Scope (\_SB.CPUS.C001)
    {
        Method (_PCT, 0) { Return (\_SB.PCTX) }
        Method (_PSS, 0) { Return (\_SB.PSSX) }
        Method (_PPC, 0) { Return (0) }
    }
    Scope (\_SB.CPUS.C002)
    {
        Method (_PCT, 0) { Return (\_SB.PCTX) }
        Method (_PSS, 0) { Return (\_SB.PSSX) }
        Method (_PPC, 0) { Return (0) }
    }
    Scope (\_SB.CPUS.C003)
    {
        Method (_PCT, 0) { Return (\_SB.PCTX) }
        Method (_PSS, 0) { Return (\_SB.PSSX) }
        Method (_PPC, 0) { Return (0) }
    }

    /*
     * Temperatures in tenths of a kelvin: 2732 is 0 degrees C. Both zones sit
     * well below their trips, so the kernel never acts on them.
     */
    Scope (\_TZ)
    {
        ThermalZone (TZ00)
        {
            Method (_TMP, 0) { Return (3132) }
            Method (_PSV, 0) { Return (3582) }
            Method (_HOT, 0) { Return (3632) }
            Method (_CRT, 0) { Return (3732) }
            Name (_PSL, Package () { \_SB.CPUS.C000, \_SB.CPUS.C001 })
            Name (_TC1, 2)
            Name (_TC2, 5)
            Name (_TSP, 100)
            Name (_TZP, 0)
        }
        ThermalZone (TZ01)
        {
            Method (_TMP, 0) { Return (3082) }
            Method (_HOT, 0) { Return (3632) }
            Method (_CRT, 0) { Return (3782) }
            Name (_TZP, 0)
        }
    }
}
