/*
 * The virtual machine's power supplies, a second extra ACPI table: a charger
 * (ACPI0003, for the kernel's ac driver) and a battery (PNP0C0A, for its
 * battery driver), so that the automatic mode meets the kernel's own
 * power_supply class and its change uevents.
 *
 * The firmware keeps the supplies' state in two names. A laptop's embedded
 * controller would raise an SCI when the charger is plugged; the emulator has
 * no such event a guest can raise, so the test sets the state through the
 * battery's trip-point method, _BTP, which the kernel's battery driver calls
 * with the value written to /sys/class/power_supply/BAT0/alarm divided by
 * 1000 (drivers/acpi/battery.c, acpi_battery_alarm_store). A trip point from
 * 10000 up is the test's word, 10000 + 1000 * charger online + level in
 * percent; any other is the kernel's own trip point and changes nothing.
 * Then the firmware notifies the charger and the battery (0x80, status
 * changed), as on a laptop, and the drivers read _PSR and _BST again and
 * raise their change uevents.
 */
DefinitionBlock ("", "SSDT", 2, "THORNQ", "POWER", 1)
{
    Scope (\_SB)
    {
        Name (ACON, One)
        Name (BLVL, 50)

        Device (ADP0)
        {
            Name (_HID, "ACPI0003")
            Name (_PCL, Package () { \_SB })
            Method (_STA, 0) { Return (0x0F) }
            Method (_PSR, 0) { Return (ACON) }
        }

        /*
         * Capacities in mWh: 100 mWh a percent, so the level is the capacity.
         * With _BIF's power unit 0 (mW) the kernel's battery driver
         * (drivers/acpi/battery.c, acpi_battery_get_property, and
         * sysfs_add_battery's energy_battery_props) shows the energy
         * properties, each of _BST's figures times 1000: power_now in µW
         * from the rate, energy_now in µWh from the remaining capacity,
         * voltage_now in µV; status Discharging from state bit 0 (but Not
         * charging where the rate is 0 and a supply is online), Charging
         * from bit 1; and neither current_now nor charge_counter.
         */
        Device (BAT0)
        {
            Name (_HID, EisaId ("PNP0C0A"))
            Name (_UID, One)
            Name (_PCL, Package () { \_SB })
            Method (_STA, 0) { Return (0x1F) }
            Method (_BIF, 0)
            {
                Return (Package ()
                {
                    0, 10000, 10000, 1, 3850, 1000, 500, 100, 100,
                    "VM battery", "1", "LION", "THORNQ"
                })
            }
            /*
             * The rate in mW, charging or discharging: a phone's draw, which
             * quarry measure's figure is checked against
             * (tests/vm/scenario-check reads it here). The remaining
             * capacity holds still at the level the test set: the firmware
             * could let it fall with ACPI's Timer, but _BST reports whole
             * mWh, and 500 mW over a 5 s window is 0.7 mWh, so energy_now
             * would fall by 0 or 1 mWh (0 or 720 mW). quarry measures from
             * power_now then.
             */
            Name (RATE, 500)
            /* State (1 discharging, 2 charging, 0 neither), rate, remaining, voltage. */
            Name (BSTP, Package () { 0, 0, 5000, 3850 })
            Method (_BST, 0)
            {
                Local0 = Zero
                If (ACON)
                {
                    If (BLVL < 100) { Local0 = 2 }
                }
                Else
                {
                    Local0 = One
                }
                BSTP [0] = Local0
                BSTP [1] = RATE
                BSTP [2] = BLVL * 100
                Return (BSTP)
            }
            Method (_BTP, 1)
            {
                If (Arg0 >= 10000)
                {
                    Local0 = Arg0 - 10000
                    Local1 = Local0 / 1000
                    Local2 = Local0 % 1000
                    If (Local2 > 100) { Local2 = 100 }
                    If (Local1 != ACON)
                    {
                        ACON = Local1
                        Notify (\_SB.ADP0, 0x80)
                    }
                    BLVL = Local2
                    Notify (\_SB.BAT0, 0x80)
                }
            }
        }
    }
}
