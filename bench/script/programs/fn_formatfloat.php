<?php
$t = '';
for ($i = 1; $i <= 100000; $i++) { $t = number_format($i * 1.5, 2); }
echo $t;
